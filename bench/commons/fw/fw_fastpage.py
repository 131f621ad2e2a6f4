# The fast page as a new visitor sees it (shared by the fwdemo attack benchmarks): four
# visitors, each request on a new connection (connect, request, whole answer), for SECONDS s;
# prints the count, the failures (no 200 within 5 s) and the percentiles. With COOKIE, every
# request carries it (a visitor of one session).
#
#   python3 bench/commons/fw/fw_fastpage.py PORT SECONDS [COOKIE]
import socket, sys, threading, time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
cookie = f"Cookie: {sys.argv[3]}\r\n" if len(sys.argv) > 3 else ""
request = (f"GET /fw?to=DemoFastPage HTTP/1.1\r\nHost: 127.0.0.1\r\n{cookie}"
           "Connection: close\r\n\r\n").encode()
times, lock = [], threading.Lock()
end = time.monotonic() + seconds

def visitor():
    while time.monotonic() < end:
        start = time.monotonic()
        answer = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(request)
                while chunk := s.recv(65536):
                    answer += chunk
        except OSError:
            pass
        with lock:
            times.append((time.monotonic() - start) * 1000 if answer.startswith(b"HTTP/1.1 200") else float("inf"))

threads = [threading.Thread(target=visitor) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
times.sort()
pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
failed = sum(1 for t in times if t == float("inf"))
print(f"fast page with connect: {len(times)} requests ({failed} failed or over 5 s), p50 {pick(0.5):.2f} ms, "
      f"p90 {pick(0.9):.2f} ms, p99 {pick(0.99):.2f} ms, max {times[-1]:.2f} ms")
