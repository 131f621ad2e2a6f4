#!/usr/bin/env python3
"""Writes the seed corpus: the golden frames of the codec tests, one binary file each."""
import os

FRAMES = {
    "empty_node": "05 18 00",
    "hello": "3d 18 05 01 14 02 68 69",
    "hello_trailing": "3d 18 05 01 14 02 68 69 ff ff",
    "two_byte_type": "80 01 18 00",
    "bad_type_code": "05 14 00",
    "wrong_tag": "06 18 00",
    "truncated_length": "05 18 80 80 80",
    "overlong_length": "05 18 80 80 80 80",
    "all_kinds": "3d 18 5c 01 01 01 02 08 ff 03 09 ff 04 0a 03 05 0b ac 02 06 0c 7f 07 0d ff ff ff ff 0f"
                 " 08 0e ff ff ff ff ff ff ff ff ff 01 09 0f ff ff ff ff ff ff ff ff ff 01"
                 " 0a 10 00 00 80 3f 0b 11 00 00 00 00 00 00 f0 3f 0c 14 07 47 72 c3 bc c3 9f 65"
                 " 0d 15 02 01 02 0e 16 e8 07 0f 18 04 01 14 01 78",
    "nulls": "3d 18 18 01 00 01 06 00 0c 07 00 0d 09 00 0f 0c 00 14 0d 00 15 0e 00 16 0f 00 18",
    "widening": "3d 18 12 04 08 ff 06 0b ff ff 03 07 09 ff 08 0d ff ff ff ff 0f",
    "unknown_tags": "3d 18 21 63 01 01 63 16 80 80 01 63 14 03 aa bb cc 63 11 01 02 03 04 05 06 07 08"
                    " 63 05 02 aa bb 0c 14 01 41",
    "nested": "3d 18 09 01 01 01 0f 18 03 02 0c 02",
    "bad_bool": "3d 18 03 01 01 02",
    "tstamp_from_string": "3d 18 04 0e 14 01 41",
    "negative_skip": "3d 18 07 63 14 ff ff ff ff 0f",
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, text in FRAMES.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(bytes.fromhex(text))


if __name__ == "__main__":
    main()
