// Received bytes through the telnet filter, cut into chunks by the input
// itself; what comes out must match the same bytes fed whole, and never be
// longer than what went in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ports/telnet/telnet_connection.h"

namespace {

struct Result {
    std::string delivered;
    std::string replies;
    size_t logs = 0;
};

Result Feed(const uint8_t* data, size_t size, size_t chunk, bool binary) {
    TelnetFilter filter;
    filter.Binary = binary ? kOptionOn : kOptionOff;
    Result r;
    filter.OnReply = [&](const uint8_t* d, size_t n) { r.replies.append(reinterpret_cast<const char*>(d), n); };
    filter.OnLog = [&](uint8_t, uint32_t, std::string_view) { ++r.logs; };
    std::vector<uint8_t> out(size + 1);
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        size_t got = filter.Filter(data + at, n, out.data());
        if (got > n) std::abort();
        r.delivered.append(reinterpret_cast<const char*>(out.data()), got);
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t chunk = data[0] % 17 + 1;
    bool binary = data[0] & 0x80;
    Result whole = Feed(data + 1, size - 1, size, binary);
    Result split = Feed(data + 1, size - 1, chunk, binary);
    if (whole.delivered != split.delivered || whole.replies != split.replies || whole.logs != split.logs) std::abort();
    std::vector<uint8_t> encoded;
    TelnetFilter::Encode(data + 1, size - 1, binary, encoded);
    if (encoded.size() != TelnetFilter::EncodedSize(data + 1, size - 1, binary)) std::abort();
    return 0;
}
