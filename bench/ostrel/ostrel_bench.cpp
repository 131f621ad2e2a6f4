// Codec speed against protobuf: varints, a message-sized node, and frame sizing.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <random>
#include <string>
#include <vector>

#include "SampleNodes.h"
#include "bench_message.pb.h"
#include "ostrel/OstrelTool.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/ByteArrayDataWriter.h"

using namespace norvane::ostrel;
using google::protobuf::io::ArrayInputStream;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::StringOutputStream;
using norvane::testsupport::InnerNode;

namespace {

// Values per iteration in all varint rows; the items-per-second figures multiply by it, so the
// lists and the decode loops must keep to this count.
constexpr int kValues = 1024;

// Values of mixed widths (1 to 5 bytes, or 1 to 10 for 64 bits).
template <typename T>
std::vector<T> mixedValues() {
    // The fixed seed gives both libraries the same list, so a pair of rows differs only in the
    // codec.
    std::mt19937_64 rng(42);
    std::vector<T> v(kValues);
    for (auto& x : v) {
        // Draws the width first, 1 to 32 or 1 to 64 bits, so short encodings are as well
        // represented as long ones. Plain random numbers would nearly all need the longest forms.
        // A width of 7 gives the mask 127 and a one-byte varint; a width of 8 gives 255, which may
        // need two.
        int bits = static_cast<int>(rng() % (sizeof(T) * 8)) + 1;
        // A shift of a 64-bit value by 64 is undefined, so the full width takes its mask from
        // ~0ull instead.
        x = static_cast<T>(rng() & (bits == 64 ? ~0ull : ((1ull << bits) - 1)));
    }
    return v;
}

// The message: a 1 KiB text, a nested node and ten integer fields.
class BenchNode : public Node {
public:
    // The field definitions shared by all BenchNode objects. Each one is handed the prototype it
    // belongs to and its field number, here 1 to 12; the numbers must stay distinct.
    struct Prototype : Node::Prototype {
        FieldDef::String body{*this, 1};
        FieldDef::node inner{*this, 2, NodeClass::of<InnerNode>()};
        FieldDef::Int32 a3{*this, 3}, a4{*this, 4}, a5{*this, 5}, a6{*this, 6}, a7{*this, 7};
        FieldDef::Int64 b8{*this, 8}, b9{*this, 9}, b10{*this, 10}, b11{*this, 11}, b12{*this, 12};
        Prototype() { setTag(40); }
    };
    // Built once on first use and never deleted, so the references that nodes take from it hold
    // until the process ends.
    static const Prototype& P() {
        static const Prototype* p = new Prototype();
        return *p;
    }
    // The first initializer goes through bind(), the others through P(). Members are initialized
    // in the order of their declaration, not of this list, so body has to stay the first member
    // declared: that is what sets the prototype before any field instance is made.
    BenchNode()
        : body(bind().body.instance(*this)),
          inner(P().inner.instance(*this)),
          a3(P().a3.instance(*this)),
          a4(P().a4.instance(*this)),
          a5(P().a5.instance(*this)),
          a6(P().a6.instance(*this)),
          a7(P().a7.instance(*this)),
          b8(P().b8.instance(*this)),
          b9(P().b9.instance(*this)),
          b10(P().b10.instance(*this)),
          b11(P().b11.instance(*this)),
          b12(P().b12.instance(*this)) {}
    // References to what instance() returned for this object, not values of their own; they also
    // leave the class without an assignment operator.
    Field::String& body;
    Field::node& inner;
    Field::Int32 &a3, &a4, &a5, &a6, &a7;
    Field::Int64 &b8, &b9, &b10, &b11, &b12;

private:
    // Sets the prototype and returns it, so that the call fits into a member initializer. The Node
    // base is complete by then, which makes calling it there valid.
    const Prototype& bind() {
        ostrelSetPrototype(P());
        return P();
    }
};

const std::string kBody = [] {
    std::string s(1024, 'x');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}();
// Small and large magnitudes of both signs, up to the largest value of the type, so the integer
// fields do not all encode to the same length.
const int32_t kInts[5] = {1, -300, 70000, -2000000, 2147483647};
const int64_t kLongs[5] = {5, -1000000, 1LL << 40, -(1LL << 50), INT64_MAX};

// Must set the same values as the overload for the protobuf message below; a change to one without
// the other makes the encode and decode rows compare different content.
void fill(BenchNode& n) {
    n.body.set(kBody);
    auto in = std::make_shared<InnerNode>();
    in->text.set("inner text");
    in->number.set(12345);
    n.inner.set(in);
    // Pairs the fields with the constants by position: a3 and b8 take element 0, a7 and b12
    // element 4.
    Field::Int32* ints[] = {&n.a3, &n.a4, &n.a5, &n.a6, &n.a7};
    Field::Int64* longs[] = {&n.b8, &n.b9, &n.b10, &n.b11, &n.b12};
    for (int i = 0; i < 5; ++i) {
        ints[i]->set(kInts[i]);
        longs[i]->set(kLongs[i]);
    }
}

void fill(nvbench::Message& m) {
    m.set_body(kBody);
    m.mutable_inner()->set_text("inner text");
    m.mutable_inner()->set_number(12345);
    m.set_a3(kInts[0]);
    m.set_a4(kInts[1]);
    m.set_a5(kInts[2]);
    m.set_a6(kInts[3]);
    m.set_a7(kInts[4]);
    m.set_b8(kLongs[0]);
    m.set_b9(kLongs[1]);
    m.set_b10(kLongs[2]);
    m.set_b11(kLongs[3]);
    m.set_b12(kLongs[4]);
}

// ---- varints ----

void BM_Ostrel_VarintEncode32(benchmark::State& state) {
    auto values = mixedValues<uint32_t>();
    for (auto _ : state) {
        // A fresh writer each round, so the growth of its buffer is part of the time, as the
        // growth of the string is in the protobuf row.
        norvane::utils::ByteArrayDataWriter w;
        for (uint32_t v : values)
            w.writeVarIntLE(static_cast<int32_t>(v));
        benchmark::DoNotOptimize(w.size());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Protobuf_VarintEncode32(benchmark::State& state) {
    auto values = mixedValues<uint32_t>();
    for (auto _ : state) {
        std::string out;
        {
            // The coded stream holds a buffer of its own, and its destructor gives the unused tail
            // back to the string stream. The inner block ends both before the string is looked at.
            StringOutputStream raw(&out);
            CodedOutputStream cos(&raw);
            for (uint32_t v : values)
                cos.WriteVarint32(v);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Ostrel_VarintEncode64(benchmark::State& state) {
    auto values = mixedValues<uint64_t>();
    for (auto _ : state) {
        norvane::utils::ByteArrayDataWriter w;
        for (uint64_t v : values)
            w.writeVarLongLE(static_cast<int64_t>(v));
        benchmark::DoNotOptimize(w.size());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Protobuf_VarintEncode64(benchmark::State& state) {
    auto values = mixedValues<uint64_t>();
    for (auto _ : state) {
        std::string out;
        {
            StringOutputStream raw(&out);
            CodedOutputStream cos(&raw);
            for (uint64_t v : values)
                cos.WriteVarint64(v);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// Input for the decode rows of both libraries. The 32-bit values also go through the 64-bit
// writer: widened from unsigned they stay non-negative, so 4294967295 takes five bytes and not the
// ten of a negative number.
template <typename T>
std::vector<uint8_t> encodedValues() {
    norvane::utils::ByteArrayDataWriter w;
    for (T v : mixedValues<T>())
        w.writeVarLongLE(static_cast<int64_t>(v));
    return w.toBytes();
}

void BM_Ostrel_VarintDecode32(benchmark::State& state) {
    auto bytes = encodedValues<uint32_t>();
    for (auto _ : state) {
        norvane::utils::ByteArrayDataReader r(bytes);
        // The sum may wrap, which is defined for unsigned types; it is there only to make the
        // decoded values used.
        uint32_t sum = 0;
        while (!r.empty())
            sum += static_cast<uint32_t>(r.readVarIntLE());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Protobuf_VarintDecode32(benchmark::State& state) {
    auto bytes = encodedValues<uint32_t>();
    for (auto _ : state) {
        CodedInputStream cis(bytes.data(), static_cast<int>(bytes.size()));
        uint32_t sum = 0, v = 0;
        // Counts the values instead of testing for the end of input, and stops early if a read
        // fails.
        for (int i = 0; i < kValues && cis.ReadVarint32(&v); ++i)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Ostrel_VarintDecode64(benchmark::State& state) {
    auto bytes = encodedValues<uint64_t>();
    for (auto _ : state) {
        norvane::utils::ByteArrayDataReader r(bytes);
        uint64_t sum = 0;
        while (!r.empty())
            sum += static_cast<uint64_t>(r.readVarLongLE());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_Protobuf_VarintDecode64(benchmark::State& state) {
    auto bytes = encodedValues<uint64_t>();
    for (auto _ : state) {
        CodedInputStream cis(bytes.data(), static_cast<int>(bytes.size()));
        uint64_t sum = 0, v = 0;
        for (int i = 0; i < kValues && cis.ReadVarint64(&v); ++i)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

// ---- a message-sized node ----

void BM_Ostrel_NodeEncode(benchmark::State& state) {
    BenchNode n;
    fill(n);
    size_t size = 0;
    for (auto _ : state) {
        auto bytes = n.toBytes();
        // The node does not change, so the size of the last round stands for each. The byte rate
        // counts this library's own encoding; where the two encodings differ in length, compare
        // the times per iteration.
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Protobuf_MessageEncode(benchmark::State& state) {
    nvbench::Message m;
    fill(m);
    size_t size = 0;
    for (auto _ : state) {
        std::string bytes = m.SerializeAsString();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Ostrel_NodeDecode(benchmark::State& state) {
    BenchNode n;
    fill(n);
    auto bytes = n.toBytes();
    for (auto _ : state) {
        auto decoded = Node::fromBytes_Node<BenchNode>(bytes);
        benchmark::DoNotOptimize(decoded.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Protobuf_MessageDecode(benchmark::State& state) {
    nvbench::Message m;
    fill(m);
    std::string bytes = m.SerializeAsString();
    for (auto _ : state) {
        // A new message each round, so that parsing cannot reuse memory from the round before and
        // the allocations are counted, as for the node.
        nvbench::Message decoded;
        bool ok = decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(decoded.body().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ---- frame sizing over 64 KiB of frames ----

std::vector<uint8_t> frameBuffer(int& frames) {
    std::vector<uint8_t> buf;
    std::mt19937 rng(7);
    frames = 0;
    // Adds whole frames until 64 KiB is reached, so the buffer ends on a frame boundary, somewhat
    // past 65536.
    while (buf.size() < 65536) {
        uint32_t body = rng() % 600;
        norvane::utils::ByteArrayDataWriter w;
        // Types 0 to 127 take one byte and 128 to 139 two, so both header lengths occur. With a
        // type of 130 and a body of 300 bytes the header is 2 + 1 + 2 bytes and the frame 305.
        w.writeVarIntLE(static_cast<int32_t>(rng() % 140));
        // Below 0x80, so this single byte also reads as a complete varint, which the protobuf row
        // relies on.
        w.writeByte(0x18);
        w.writeVarIntLE(static_cast<int32_t>(body));
        auto head = w.toBytes();
        buf.insert(buf.end(), head.begin(), head.end());
        buf.insert(buf.end(), body, 0x55);
        ++frames;
    }
    return buf;
}

void BM_Ostrel_PacketSize64K(benchmark::State& state) {
    int frames = 0;
    auto buf = frameBuffer(frames);
    for (auto _ : state) {
        size_t pos = 0;
        int count = 0;
        while (pos < buf.size()) {
            std::span<const uint8_t> rest(buf.data() + pos, buf.size() - pos);
            int32_t size = OstrelTool::packetSize(rest, static_cast<int32_t>(rest.size()));
            // A size of zero or less would keep pos in place for ever, and one beyond the rest
            // would carry it past the buffer; either ends the walk.
            if (size <= 0 || static_cast<size_t>(size) > rest.size())
                break;
            pos += static_cast<size_t>(size);
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
    // The number of frames built into the buffer, not the number the loop walked.
    state.counters["frames"] = frames;
}

void BM_Protobuf_FrameHeaders64K(benchmark::State& state) {
    int frames = 0;
    auto buf = frameBuffer(frames);
    for (auto _ : state) {
        CodedInputStream cis(buf.data(), static_cast<int>(buf.size()));
        uint32_t type = 0, code = 0, length = 0;
        int count = 0;
        // Reads the three header varints and skips the body. At the end of the buffer the first
        // read fails, which ends the loop; an empty body is a skip of zero bytes and succeeds.
        while (cis.ReadVarint32(&type) && cis.ReadVarint32(&code) && cis.ReadVarint32(&length) &&
               cis.Skip(static_cast<int>(length)))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

}  // namespace

// Benchmarks run in the order of registration, so each protobuf row is printed right under its
// peer.
BENCHMARK(BM_Ostrel_VarintEncode32);
BENCHMARK(BM_Protobuf_VarintEncode32);
BENCHMARK(BM_Ostrel_VarintEncode64);
BENCHMARK(BM_Protobuf_VarintEncode64);
BENCHMARK(BM_Ostrel_VarintDecode32);
BENCHMARK(BM_Protobuf_VarintDecode32);
BENCHMARK(BM_Ostrel_VarintDecode64);
BENCHMARK(BM_Protobuf_VarintDecode64);
BENCHMARK(BM_Ostrel_NodeEncode);
BENCHMARK(BM_Protobuf_MessageEncode);
BENCHMARK(BM_Ostrel_NodeDecode);
BENCHMARK(BM_Protobuf_MessageDecode);
BENCHMARK(BM_Ostrel_PacketSize64K);
BENCHMARK(BM_Protobuf_FrameHeaders64K);

BENCHMARK_MAIN();
