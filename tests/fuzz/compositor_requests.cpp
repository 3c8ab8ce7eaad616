/*
 * Converts between fuzz bytes and batches of drawing requests, in both directions. decodeScenario
 * makes a scenario of any bytes, because it reduces sizes and counts into their ranges and a
 * used-up input reads as zeros. encodeScenario writes the same fields in the same order, so a
 * change to one needs the matching change in the other. Coordinates and other wide numbers follow
 * a mode byte that picks a short or a full-width form. Picture contents come from scenarioPixel
 * and the seed, and so take no further input bytes.
 */
#include "tests/fuzz/compositor_requests.h"

#include <cstring>
#include <limits>

#include "tests/fuzz/fuzz_support.h"

namespace fuzz {
namespace {

// Floats: a mode byte, then either sixteenths of a pixel in 16 bits (most
// coordinates), the raw 32 bits, or one of the values that break arithmetic.
constexpr std::uint8_t kFloatSixteenths = 0;
// Mode bytes 0 to 239 all mean sixteenths, so most random modes give ordinary coordinates; 240 and
// above select the unusual ones.
constexpr std::uint8_t kFloatRaw = 240;

float decodeFloat(ByteReader& in) {
    const std::uint8_t mode = in.u8();
    // The 16 bits are signed: 0xFFF8 is -8 and gives -0.5. The range is -2048 to just under 2048.
    if (mode < kFloatRaw) return float(std::int16_t(in.u16())) / 16.0f;
    switch (mode) {
        case kFloatRaw:
            return in.rawFloat();
        case 241:
            return std::numeric_limits<float>::quiet_NaN();
        case 242:
            return std::numeric_limits<float>::infinity();
        case 243:
            return -std::numeric_limits<float>::infinity();
        case 244:
            return 1e30f;
        case 245:
            return -1e30f;
        case 246:
            return std::numeric_limits<float>::denorm_min();
        default:
            // Modes 247 to 255 give large finite values in steps of 4096, up to about 134 million
            // either way.
            return float(std::int16_t(in.u16())) * 4096.0f;
    }
}

// Integers: a mode byte, then 16 bits (below 200) or the raw 32.
std::int32_t decodeInteger(ByteReader& in) {
    // The short form is sign-extended, so 0xFFFF gives -1.
    if (in.u8() < 200) return std::int16_t(in.u16());
    return in.i32();
}

// The counterpart of ByteReader: wider values go out low byte first, so 0x1234 becomes 34 12.
class ByteWriter {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(std::uint8_t(v));
        u8(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(std::uint16_t(v));
        u16(std::uint16_t(v >> 16));
    }
    void floatValue(float v) {
        const float sixteenths = v * 16.0f;
        // The range is tested before the cast, since converting a float outside the 16-bit range
        // is undefined; NaN fails the test and takes the raw form. 1.5 is 24 sixteenths and fits,
        // while 0.3 gives 4.8, which does not survive truncation to 4 and is written raw.
        if (sixteenths >= -32768.0f && sixteenths <= 32767.0f &&
            float(std::int16_t(sixteenths)) == sixteenths) {
            u8(kFloatSixteenths);
            u16(std::uint16_t(std::int16_t(sixteenths)));
        } else {
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            u8(kFloatRaw);
            u32(bits);
        }
    }
    void integer(std::int32_t v) {
        // The mode bytes 0 and 255 lie on either side of the 200 at which decodeInteger switches
        // forms.
        if (v >= -32768 && v <= 32767) {
            u8(0);
            u16(std::uint16_t(std::int16_t(v)));
        } else {
            u8(255);
            u32(std::uint32_t(v));
        }
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

// Layout: destination width and height, source width and height (one byte
// each), the pixel seed (4), the compositor choice (1); then per request a kind
// byte (bit 0 rectangle, bit 1 no source, bit 2 no destination, bit 3 indexed,
// bit 4 opacity given), the operator (a byte below 0xF0 taken modulo 13,
// else the raw 32 bits follow), the flags (1), the opacity (integer) when
// given, then the triangles or the rectangle.
Scenario decodeScenario(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Scenario s;
    s.destinationWidth = 1 + in.u8() % 64;
    s.destinationHeight = 1 + in.u8() % 64;
    s.sourceWidth = 1 + in.u8() % 32;
    s.sourceHeight = 1 + in.u8() % 32;
    s.pixelSeed = in.u32();
    s.compositorChoice = in.u8();
    // The input is checked only between requests; one cut short is completed with zeros.
    while (!in.empty() && s.requests.size() < kMostRequests) {
        Request r;
        const std::uint8_t kind = in.u8();
        r.rectangle = kind & 1;
        r.withoutSource = kind & 2;
        r.withoutDestination = kind & 4;
        r.indexed = kind & 8;
        const std::uint8_t op = in.u8();
        // A small byte wraps onto the operators 0 to 12, so 14 gives 1; from 0xF0 up, the next
        // four bytes are the number itself.
        r.op = op < 0xF0 ? op % 13 : in.i32();
        r.flags = in.u8();
        if (kind & 16) r.sourceOpacity = decodeInteger(in);
        if (r.rectangle) {
            r.sourceLeft = decodeInteger(in);
            r.sourceTop = decodeInteger(in);
            r.sourceWidth = decodeInteger(in);
            r.sourceHeight = decodeInteger(in);
            r.destinationX = decodeInteger(in);
            r.destinationY = decodeInteger(in);
            r.scaleX = decodeInteger(in);
            r.scaleY = decodeInteger(in);
        } else {
            // The remainder by 25 allows 0 to 24 vertices.
            const std::size_t vertexCount = in.u8() % (kMostVertices + 1);
            for (std::size_t i = 0; i < vertexCount; ++i) {
                platform::CompositeVertex v{};
                v.x = decodeFloat(in);
                v.y = decodeFloat(in);
                v.s = decodeFloat(in);
                v.t = decodeFloat(in);
                v.w = decodeFloat(in);
                r.vertices.push_back(v);
            }
            r.triangleCount = in.u8() % (kMostTriangles + 1);
            if (r.indexed) {
                // Exactly three indices per triangle are read, so the array is as long as the
                // batch claims. Their values reach 255, well past the 24 vertices possible.
                for (std::uint32_t i = 0; i < 3 * r.triangleCount; ++i)
                    r.indices.push_back(in.u8());
            }
        }
        s.requests.push_back(std::move(r));
    }
    return s;
}

// Counts are written as they are, so the caller keeps to kMostVertices, kMostTriangles and
// kMostRequests, supplies three indices per triangle when indexed, and keeps flags and indices
// below 256. The number of requests is not stored: the decoder reads until the bytes end.
std::vector<std::uint8_t> encodeScenario(const Scenario& s) {
    ByteWriter out;
    out.u8(std::uint8_t(s.destinationWidth - 1));
    out.u8(std::uint8_t(s.destinationHeight - 1));
    out.u8(std::uint8_t(s.sourceWidth - 1));
    out.u8(std::uint8_t(s.sourceHeight - 1));
    out.u32(s.pixelSeed);
    out.u8(s.compositorChoice);
    for (const Request& r : s.requests) {
        out.u8(std::uint8_t((r.rectangle ? 1 : 0) | (r.withoutSource ? 2 : 0) |
                            (r.withoutDestination ? 4 : 0) | (r.indexed ? 8 : 0) |
                            (r.sourceOpacity ? 16 : 0)));
        if (r.op >= 0 && r.op < 13) {
            out.u8(std::uint8_t(r.op));
        } else {
            out.u8(0xF0);
            out.u32(std::uint32_t(r.op));
        }
        out.u8(std::uint8_t(r.flags));
        if (r.sourceOpacity) out.integer(*r.sourceOpacity);
        if (r.rectangle) {
            for (std::int32_t v : {r.sourceLeft, r.sourceTop, r.sourceWidth, r.sourceHeight,
                                   r.destinationX, r.destinationY, r.scaleX, r.scaleY})
                out.integer(v);
        } else {
            out.u8(std::uint8_t(r.vertices.size()));
            for (const platform::CompositeVertex& v : r.vertices) {
                for (float f : {v.x, v.y, v.s, v.t, v.w}) out.floatValue(f);
            }
            out.u8(std::uint8_t(r.triangleCount));
            if (r.indexed) {
                for (std::uint16_t index : r.indices) out.u8(std::uint8_t(index));
            }
        }
    }
    return out.bytes;
}

// The result depends on the arguments alone, so equal pictures can be built separately and
// compared later.
std::uint32_t scenarioPixel(std::uint32_t seed, int picture, int x, int y) {
    // A multiplicative hash of the position: neighbours differ in every channel.
    std::uint32_t h = seed ^ (std::uint32_t(picture) * 0x9E3779B9u);
    // The coordinates become unsigned before multiplying, so overflow wraps instead of being
    // undefined.
    h ^= std::uint32_t(x) * 0x85EBCA6Bu + std::uint32_t(y) * 0xC2B2AE35u;
    // The shifts bring high bits down into the low ones, which multiplication alone does not do.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace fuzz
