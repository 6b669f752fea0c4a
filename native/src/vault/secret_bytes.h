#pragma once
// Key material lives in buffers that wipe themselves, so a key never lingers
// in freed memory whichever way a function returns.
#include <cstddef>
#include <span>
#include <vector>

namespace vault {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(std::span<const unsigned char> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<unsigned char> span() { return bytes_; }
    std::span<const unsigned char> span() const { return bytes_; }
    operator std::span<const unsigned char>() const { return bytes_; }

    // Zeroes the whole allocation, spare capacity included, and empties it.
    void wipe();

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace vault
