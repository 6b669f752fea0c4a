#include "terminal/output_pump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "terminal/utf8_stream.h"

namespace terminal {

void pump_output(platform::UniqueFd fd, const std::shared_ptr<std::atomic<bool>>& stop,
                 const std::function<void(std::string text)>& on_text) {
    std::vector<char> buf(kPtyReadBytes);
    Utf8Stream decoder;
    while (!stop->load()) {
        // The stop flag is looked at between waits of at most 100 ms.
        pollfd p{fd.get(), POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;  // EIO: the program and its children closed the terminal
        std::string text = decoder.decode(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        if (!text.empty()) on_text(std::move(text));
    }
    std::string rest = decoder.finish();
    if (!rest.empty()) on_text(std::move(rest));
}

}  // namespace terminal
