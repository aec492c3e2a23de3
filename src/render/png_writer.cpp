#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zplrender {

namespace {

// The bits of each byte of x in the opposite order.
inline uint64_t ReverseBitsOfBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline void Store64(uchar* p, uint64_t v) {
    // The file's byte order is the dots' order: the least significant byte first.
    for (int k = 0; k < 8; ++k)
        p[k] = static_cast<uchar>(v >> (8 * k));
}

inline void Put32(uchar* p, uint32_t v) {
    p[0] = static_cast<uchar>(v >> 24);
    p[1] = static_cast<uchar>(v >> 16);
    p[2] = static_cast<uchar>(v >> 8);
    p[3] = static_cast<uchar>(v);
}

constexpr uint32_t kAdlerBase = 65521;

// zlib's Adler-32 of the stream, with runs of zero bytes counted without reading them.
struct Adler {
    uint32_t value = 1;
    void Bytes(const uchar* p, size_t n) {
        value = static_cast<uint32_t>(adler32(value, p, static_cast<uInt>(n)));
    }
    void Zeros(size_t n) {
        const uint64_t a = value & 0xFFFF, b = value >> 16;
        value = static_cast<uint32_t>(((b + (n % kAdlerBase) * a) % kAdlerBase) << 16 | a);
    }
};

// Deflate's fixed codes (RFC 1951, 3.2.6), bit-reversed for a stream written from the least
// significant bit.
struct Code {
    uint16_t bits;
    uint8_t length;
};

constexpr unsigned Reverse(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned k = 0; k < length; ++k)
        if (code & (1u << k))
            r |= 1u << (length - 1 - k);
    return r;
}

constexpr std::array<Code, 288> kFixed = [] {
    std::array<Code, 288> t{};
    for (unsigned s = 0; s < 288; ++s) {
        unsigned code, length;
        if (s < 144) {
            code = 0x30 + s, length = 8;
        } else if (s < 256) {
            code = 0x190 + (s - 144), length = 9;
        } else if (s < 280) {
            code = s - 256, length = 7;
        } else {
            code = 0xC0 + (s - 280), length = 8;
        }
        t[s] = {static_cast<uint16_t>(Reverse(code, length)), static_cast<uint8_t>(length)};
    }
    return t;
}();

// Bits into a buffer with room for what is put: whole bytes go out 32 bits at a time.
struct BitWriter {
    uchar* out = nullptr;
    uint64_t acc = 0;
    unsigned count = 0;
    void Put(uint32_t bits, unsigned n) {
        acc |= static_cast<uint64_t>(bits) << count;
        count += n;
        if (count >= 32) {
            out[0] = static_cast<uchar>(acc);
            out[1] = static_cast<uchar>(acc >> 8);
            out[2] = static_cast<uchar>(acc >> 16);
            out[3] = static_cast<uchar>(acc >> 24);
            out += 4;
            acc >>= 32;
            count -= 32;
        }
    }
    void Flush() {
        while (count > 0) {
            *out++ = static_cast<uchar>(acc);
            acc >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
    }
};

// Code lengths of a prefix code for the symbols' counts, none longer than limit: Huffman's,
// with the counts halved until it fits (the rarest symbols pay). Unused symbols get 0; when
// fewer than two are used, symbols 0 and 1 stand in, so that the code is complete.
void CodeLengths(const uint32_t* counts, unsigned n, unsigned limit, uint8_t* lengths) {
    constexpr unsigned kMost = 286;
    uint32_t c[kMost];
    std::copy(counts, counts + n, c);
    unsigned used = 0;
    for (unsigned i = 0; i < n; ++i)
        used += c[i] != 0;
    for (unsigned i = 0; used < 2 && i < 2; ++i)
        if (c[i] == 0) {
            c[i] = 1;
            ++used;
        }
    for (;;) {
        // Nodes: the leaves first, then each pair's parent; the heap holds (weight, node).
        uint64_t weight[2 * kMost];
        int parent[2 * kMost];
        int leafOf[kMost];
        std::pair<uint64_t, int> heap[kMost];
        unsigned nodes = 0, size = 0;
        for (unsigned i = 0; i < n; ++i) {
            leafOf[i] = -1;
            if (c[i] != 0) {
                leafOf[i] = static_cast<int>(nodes);
                weight[nodes] = c[i];
                parent[nodes] = -1;
                heap[size++] = {c[i], static_cast<int>(nodes++)};
            }
        }
        const auto greater = [](const auto& x, const auto& y) { return x > y; };
        std::make_heap(heap, heap + size, greater);
        while (size > 1) {
            std::pop_heap(heap, heap + size--, greater);
            const auto x = heap[size];
            std::pop_heap(heap, heap + size--, greater);
            const auto y = heap[size];
            weight[nodes] = x.first + y.first;
            parent[nodes] = -1;
            parent[x.second] = parent[y.second] = static_cast<int>(nodes);
            heap[size++] = {weight[nodes], static_cast<int>(nodes)};
            std::push_heap(heap, heap + size, greater);
            ++nodes;
        }
        unsigned longest = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned depth = 0;
            if (leafOf[i] >= 0)
                for (int k = leafOf[i]; parent[k] >= 0; k = parent[k])
                    ++depth;
            lengths[i] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= limit)
            return;
        for (unsigned i = 0; i < n; ++i)
            if (c[i] != 0)
                c[i] = (c[i] + 1) / 2;
    }
}

// Canonical codes of the lengths (RFC 1951, 3.2.2), bit-reversed for the stream.
void CanonicalCodes(const uint8_t* lengths, unsigned n, Code* codes) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned i = 0; i < n; ++i)
        ++count[lengths[i]];
    count[0] = 0;
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (unsigned i = 0; i < n; ++i)
        codes[i] = {
            static_cast<uint16_t>(lengths[i] != 0 ? Reverse(next[lengths[i]]++, lengths[i]) : 0),
            lengths[i]};
}

// Length code index (0 to 28) and extra bits of a match length, 3 to 258.
struct LengthCode {
    uint8_t index;
    uint8_t extra;
    uint16_t base;
};
constexpr std::array<LengthCode, 259> kLength = [] {
    constexpr unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, 259> t{};
    for (unsigned len = 3; len <= 258; ++len) {
        unsigned i = 28;
        while (base[i] > len)
            --i;
        t[len] = {static_cast<uint8_t>(i), static_cast<uint8_t>(extra[i]),
                  static_cast<uint16_t>(base[i])};
    }
    return t;
}();

// The filtered rows as deflate blocks: each byte a literal, a run of one byte value a match at
// distance 1. Label rows are white runs, black bars and strokes that repeat from row to row
// (made zeros by the Up filter), so runs carry nearly all of it. A block's symbols are kept
// until it ends, then coded with codes made for them, or deflate's fixed codes when those come
// out smaller.
struct RunEncoder {
    static constexpr size_t kBlockSymbols = 32768;
    BitWriter bits;
    std::vector<uint16_t>* symbols = nullptr; // a byte, or 256 + a match's length
    int last = -1;                            // the byte before the run; -1 at the start
    size_t run = 0;                           // bytes equal to last, not yet written

    uint32_t counts[286] = {}; // of the block's literal/length codes

    void Literal(uchar c) { Symbol(c, c); }
    void Symbol(uint16_t s, unsigned code) {
        symbols->push_back(s);
        ++counts[code];
        if (symbols->size() >= kBlockSymbols)
            Block(false);
    }
    void FlushRun() {
        while (run >= 3) {
            // A rest of 1 or 2 goes as literals.
            const size_t len = std::min<size_t>(run, 258);
            Symbol(static_cast<uint16_t>(256 + len), 257 + kLength[len].index);
            run -= len;
        }
        for (; run > 0; --run)
            Literal(static_cast<uchar>(last));
    }
    // n bytes of value c.
    void Repeat(uchar c, size_t n) {
        if (n == 0)
            return;
        if (last != c) {
            FlushRun();
            Literal(c);
            last = c;
            --n;
        }
        run += n;
    }
    void Bytes(const uchar* p, size_t n) {
        size_t i = 0;
        while (i < n) {
            const uchar c = p[i];
            if (c == last) {
                // The run goes on: whole words of it at a time.
                const uint64_t word = 0x0101010101010101ull * c;
                size_t j = i + 1;
                uint64_t w;
                while (j + 8 <= n && (std::memcpy(&w, p + j, 8), w == word))
                    j += 8;
                while (j < n && p[j] == c)
                    ++j;
                run += j - i;
                i = j;
                continue;
            }
            FlushRun();
            Literal(c);
            last = c;
            ++i;
        }
    }
    void Begin(uchar* out, std::vector<uint16_t>& buffer) {
        bits = {};
        bits.out = out;
        symbols = &buffer;
        symbols->clear();
        std::fill(std::begin(counts), std::end(counts), 0);
        last = -1;
        run = 0;
    }
    uchar* End() {
        FlushRun();
        Block(true);
        bits.Flush();
        return bits.out;
    }

    void Block(bool final) {
        counts[256] = 1;
        uint8_t lengths[286];
        CodeLengths(counts, 286, 15, lengths);
        unsigned hlit = 286;
        while (hlit > 257 && lengths[hlit - 1] == 0)
            --hlit;
        // The lengths written: the literal/length code's, then the one distance code, 0
        // (distance 1), of one bit.
        uint8_t written[286 + 1];
        std::copy(lengths, lengths + hlit, written);
        written[hlit] = 1;
        // The code lengths, run-length coded: 16 repeats the last 3 to 6 times, 17 and 18
        // write 3 to 10 and 11 to 138 zeros.
        struct Run {
            uint8_t symbol, extra, extraBits;
        };
        Run runs[286 + 1];
        unsigned nruns = 0;
        const unsigned total = hlit + 1;
        for (unsigned i = 0; i < total;) {
            const uint8_t l = written[i];
            unsigned j = i + 1;
            while (j < total && written[j] == l)
                ++j;
            unsigned count = j - i;
            if (l == 0) {
                while (count >= 11) {
                    const unsigned take = std::min(count, 138u);
                    runs[nruns++] = {18, static_cast<uint8_t>(take - 11), 7};
                    count -= take;
                }
                if (count >= 3) {
                    runs[nruns++] = {17, static_cast<uint8_t>(count - 3), 3};
                    count = 0;
                }
            } else {
                runs[nruns++] = {l, 0, 0};
                --count;
                while (count >= 3) {
                    const unsigned take = std::min(count, 6u);
                    runs[nruns++] = {16, static_cast<uint8_t>(take - 3), 2};
                    count -= take;
                }
            }
            for (; count > 0; --count)
                runs[nruns++] = {l, 0, 0};
            i = j;
        }
        uint32_t clCounts[19] = {};
        for (unsigned i = 0; i < nruns; ++i)
            ++clCounts[runs[i].symbol];
        uint8_t clLengths[19];
        CodeLengths(clCounts, 19, 7, clLengths);
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        unsigned hclen = 19;
        while (hclen > 4 && clLengths[kOrder[hclen - 1]] == 0)
            --hclen;

        // Bits of each coding; the extra bits of lengths are the same in both.
        uint64_t dynamicBits = 5 + 5 + 4 + 3 * hclen, fixedBits = 0;
        for (unsigned i = 0; i < nruns; ++i)
            dynamicBits += clLengths[runs[i].symbol] + runs[i].extraBits;
        uint64_t matches = 0;
        for (unsigned s = 0; s < 286; ++s) {
            dynamicBits += uint64_t{counts[s]} * lengths[s];
            fixedBits += uint64_t{counts[s]} * kFixed[s].length;
            if (s > 256)
                matches += counts[s];
        }
        // The distance code: one bit dynamic, five fixed.
        dynamicBits += matches;
        fixedBits += 5 * matches;

        bits.Put(final ? 1 : 0, 1);
        Code lit[286];
        Code dist;
        if (dynamicBits < fixedBits) {
            bits.Put(2, 2);
            bits.Put(hlit - 257, 5);
            bits.Put(0, 5); // one distance code
            bits.Put(hclen - 4, 4);
            for (unsigned i = 0; i < hclen; ++i)
                bits.Put(clLengths[kOrder[i]], 3);
            Code cl[19];
            CanonicalCodes(clLengths, 19, cl);
            for (unsigned i = 0; i < nruns; ++i) {
                bits.Put(cl[runs[i].symbol].bits, cl[runs[i].symbol].length);
                if (runs[i].extraBits != 0)
                    bits.Put(runs[i].extra, runs[i].extraBits);
            }
            CanonicalCodes(lengths, 286, lit);
            dist = {0, 1};
        } else {
            bits.Put(1, 2);
            std::copy(kFixed.begin(), kFixed.begin() + 286, lit);
            dist = {0, 5};
        }
        // A match as one piece of at most 15 + 5 + 5 bits: its length's code, extra bits and
        // the distance code.
        struct Piece {
            uint32_t bits;
            uint8_t length;
        };
        Piece match[259];
        for (unsigned len = 3; len <= 258; ++len) {
            const LengthCode& l = kLength[len];
            const Code& k = lit[257 + l.index];
            match[len] = {k.bits | (len - l.base) << k.length |
                              uint32_t{dist.bits} << (k.length + l.extra),
                          static_cast<uint8_t>(k.length + l.extra + dist.length)};
        }
        for (uint16_t s : *symbols) {
            if (s < 256)
                bits.Put(lit[s].bits, lit[s].length);
            else
                bits.Put(match[s - 256].bits, match[s - 256].length);
        }
        bits.Put(lit[256].bits, lit[256].length);
        symbols->clear();
        std::fill(std::begin(counts), std::end(counts), 0);
    }
};

// The bytes that are 0, of n.
unsigned Zeros(const uchar* p, size_t n) {
    unsigned zeros = 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        while (m != 0) {
            m &= m - 1;
            ++zeros;
        }
    }
#endif
    for (; i < n; ++i)
        zeros += p[i] == 0;
    return zeros;
}

size_t Chunk(uchar* out, size_t at, const char* type, const uchar* data, size_t size) {
    Put32(out + at, static_cast<uint32_t>(size));
    std::memcpy(out + at + 4, type, 4);
    if (data != nullptr && size > 0)
        std::memcpy(out + at + 8, data, size);
    const uLong crc = crc32(0, out + at + 4, static_cast<uInt>(size + 4));
    Put32(out + at + 8 + size, static_cast<uint32_t>(crc));
    return at + 12 + size;
}

constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uchar kFilterNone = 0;
constexpr uchar kFilterUp = 2;

template <typename T> bool Grow(std::unique_ptr<T[]>& buffer, size_t& capacity, size_t size) {
    if (size <= capacity)
        return true;
    buffer.reset(new (std::nothrow) T[size]);
    capacity = buffer ? size : 0;
    return buffer != nullptr;
}

} // namespace

#if defined(__SSE2__)
// The black dots of 64 as a mask, bit k dot k: a white dot has its top bit set.
inline uint64_t Black64(const uchar* in) {
    const auto* v = reinterpret_cast<const __m128i*>(in);
    uint64_t white = 0;
    for (int k = 0; k < 4; ++k)
        white |=
            static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(v + k))))
            << (16 * k);
    return ~white;
}
#endif

bool PackRow(const uchar* in, int width, uchar* out) {
    int x = 0;
    uint64_t any = 0;
#if defined(__SSE2__)
    for (; x + 64 <= width; x += 64) {
        // Most of a label is white: 64 white dots are told by one mask.
        const auto* v = reinterpret_cast<const __m128i*>(in + x);
        const __m128i all =
            _mm_and_si128(_mm_and_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                          _mm_and_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        if (_mm_movemask_epi8(all) == 0xFFFF) {
            Store64(out + (x >> 3), 0);
            continue;
        }
        const uint64_t black = Black64(in + x);
        any |= black;
        Store64(out + (x >> 3), black != 0 ? ReverseBitsOfBytes(black) : 0);
    }
    if (x < width) {
        // The rest among white dots.
        uchar last[64];
        std::memset(last, 0xFF, sizeof last);
        std::memcpy(last, in + x, static_cast<size_t>(width - x));
        const uint64_t black = Black64(last);
        any |= black;
        uchar bytes[8];
        Store64(bytes, ReverseBitsOfBytes(black));
        std::memcpy(out + (x >> 3), bytes, static_cast<size_t>(width - x + 7) / 8);
    }
#else
    for (; x < width; x += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8 && x + k < width; ++k)
            if (in[x + k] < 128)
                byte |= 0x80u >> k;
        out[x >> 3] = static_cast<uchar>(byte);
        any |= byte;
    }
#endif
    return any != 0;
}

struct PngWriter::Impl {
    std::unique_ptr<uchar[]> file;
    size_t fileCapacity = 0;
    size_t fileSize = 0;
    size_t streamAt = 0; // the IDAT chunk's data
    size_t streamSize = 0;
    std::unique_ptr<uchar[]> rows; // this row and the last as packed, then the filtered row
    size_t rowsCapacity = 0;
    std::vector<uint16_t> symbols; // of one deflate block
};

PngWriter::PngWriter() : m_impl(std::make_unique<Impl>()) {}

PngWriter::~PngWriter() = default;

const unsigned char* PngWriter::Data() const {
    return m_impl->file.get();
}

size_t PngWriter::Size() const {
    return m_impl->fileSize;
}

const unsigned char* PngWriter::Stream() const {
    return m_impl->file.get() + m_impl->streamAt;
}

size_t PngWriter::StreamSize() const {
    return m_impl->streamSize;
}

bool PngWriter::Write(const QImage& label) {
    Impl& d = *m_impl;
    d.fileSize = 0;
    d.streamAt = 0;
    d.streamSize = 0;
    const int width = label.width();
    const int height = label.height();
    if (width <= 0 || height <= 0 || label.format() != QImage::Format_Grayscale8)
        return false;
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t room = (rowBytes + 7) / 8 * 8 + 8;
    const size_t stride = rowBytes + 1;
    // Signature, IHDR, PLTE, pHYs, IDAT's head, the zlib header; after the stream its Adler-32,
    // IDAT's CRC and IEND. The stream: at most 9 bits a byte (a block takes the fixed codes
    // when its own would be longer), and each block's head and end.
    constexpr size_t kHead = 8 + (12 + 13) + (12 + 6) + (12 + 9) + 8 + 2;
    const size_t bytes = stride * static_cast<size_t>(height);
    const size_t streamBound =
        (bytes * 9 + 7) / 8 + (bytes / RunEncoder::kBlockSymbols + 1) * 2 + 16;
    if (!Grow(d.file, d.fileCapacity, kHead + streamBound + 4 + 4 + 12) ||
        !Grow(d.rows, d.rowsCapacity, 3 * room))
        return false;
    uchar* cur = d.rows.get();
    uchar* prev = cur + room;
    uchar* up = prev + room;

    uchar* o = d.file.get();
    std::memcpy(o, kSignature, 8);
    uchar ihdr[13];
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 1;  // bit depth
    ihdr[9] = 3;  // palette
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filters
    ihdr[12] = 0; // not interlaced
    size_t at = Chunk(o, 8, "IHDR", ihdr, sizeof ihdr);
    const uchar palette[6] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
    at = Chunk(o, at, "PLTE", palette, sizeof palette);
    uchar phys[9];
    Put32(phys, static_cast<uint32_t>(std::max(0, label.dotsPerMeterX())));
    Put32(phys + 4, static_cast<uint32_t>(std::max(0, label.dotsPerMeterY())));
    phys[8] = 1; // metres
    at = Chunk(o, at, "pHYs", phys, sizeof phys);

    const size_t idat = at;
    uchar* data = o + idat + 8;
    data[0] = 0x78; // deflate, 32 KiB window
    data[1] = 0x01; // fastest; the check bits make 0x7801 a multiple of 31
    RunEncoder encoder;
    encoder.Begin(data + 2, d.symbols);
    Adler adler;
    bool prevBlack = false;
    for (int y = 0; y < height; ++y) {
        const bool black = PackRow(label.constScanLine(y), width, cur);
        if (!black) {
            encoder.Repeat(kFilterNone, stride);
            adler.Zeros(stride);
        } else if (prevBlack && std::memcmp(cur, prev, rowBytes) == 0) {
            const uchar filter = kFilterUp;
            encoder.Repeat(filter, 1);
            encoder.Repeat(0, rowBytes);
            adler.Bytes(&filter, 1);
            adler.Zeros(rowBytes);
        } else {
            // Up where it leaves more zeros: the strokes that go on from the row before.
            up[0] = kFilterUp;
            bool useUp = false;
            if (prevBlack) {
                for (size_t i = 0; i < rowBytes; ++i)
                    up[i + 1] = static_cast<uchar>(cur[i] - prev[i]);
                useUp = Zeros(up + 1, rowBytes) > Zeros(cur, rowBytes) + 2;
            }
            if (useUp) {
                encoder.Bytes(up, stride);
                adler.Bytes(up, stride);
            } else {
                const uchar filter = kFilterNone;
                encoder.Repeat(filter, 1);
                encoder.Bytes(cur, rowBytes);
                adler.Bytes(&filter, 1);
                adler.Bytes(cur, rowBytes);
            }
        }
        if (black)
            std::swap(cur, prev);
        prevBlack = black;
    }
    uchar* end = encoder.End();
    size_t size = static_cast<size_t>(end - data);
    Put32(data + size, adler.value);
    size += 4;
    at = Chunk(o, idat, "IDAT", nullptr, size);
    at = Chunk(o, at, "IEND", nullptr, 0);
    d.fileSize = at;
    d.streamAt = idat + 8;
    d.streamSize = size;
    return true;
}

} // namespace zplrender
