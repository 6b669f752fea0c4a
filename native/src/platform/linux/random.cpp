/*
 * Fills buffers from the kernel's getrandom and formats random bytes as lowercase hex. fill_random
 * loops until every byte is filled and ends the program through lib::fatal after repeated
 * failures.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fatal.h"

namespace platform {

void fill_random(std::span<unsigned char> out) {
    std::size_t done = 0;
    int failures = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked for, so the next call resumes at done.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EINTR retries without counting; any other failure is counted, and the ninth ends the
        // program.
        if (n < 0 && errno == EINTR) continue;
        // Anything else (ENOSYS, EFAULT…) will not get better by waiting long.
        if (++failures > 8)
            lib::fatal(std::string("random source unavailable: ") + std::strerror(errno));
    }
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    fill_random(b);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes * 2);
    for (auto c : b) {
        // The high nibble comes first, so 0x3c becomes "3c" and the string is twice as long as
        // bytes.
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

}  // namespace platform
