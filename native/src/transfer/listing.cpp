/*
 * Checks and repairs UTF-8 byte by byte, lower-cases names through ICU, sorts both entry kinds by
 * one shared key, and builds the JSON for entries and list answers. sequence_at is the one decoder
 * behind both valid_utf8 and to_utf8_lossy, so the two always agree on which bytes are bad.
 * sort_any takes its sort keys from lower_name.
 */
#include "transfer/listing.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <numeric>

namespace transfer {

namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to how many bytes
// form the invalid prefix (0 when the text ends inside the sequence).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi bound only the first continuation byte. The lead bytes below narrow them to reject
    // overlong forms (E0, F0), UTF-16 surrogates (ED) and code points above U+10FFFF (F4), while
    // C0, C1 and F5–FF fall to the else branch as one bad byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The bound is checked before each byte, so a lone "\xC3" at the very end gives bad 0
        // (incomplete). "\xE2\x82A" fails at k 2 with bad 2, the two bytes before 'A'.
        if (i + k >= s.size()) {
            bad = 0;
            return 0;
        }
        unsigned char d = b(i + k);
        bool ok = (k == 1) ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

template <class Entry>
void sort_any(std::vector<Entry>& list) {
    // Each name is lower-cased once; the keys give the same order as
    // lower-casing afresh in every comparison.
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const auto& e : list) keys.push_back(lower_name(e.name));
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The sort runs on indices so keys stays aligned with list, and a folder comes before any
        // file. Example: a file "b", a folder "Z" and a file "A" sort as Z, then A (key "a"), then
        // b.
        if (list[a].is_directory != list[b].is_directory) return list[a].is_directory;
        return keys[a] < keys[b];  // byte order of UTF-8, a prefix first
    });
    std::vector<Entry> sorted;
    sorted.reserve(list.size());
    for (std::size_t i : order) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

// An absent value becomes JSON null, so the key is always present.
lib::Json optional_number(const std::optional<std::uint64_t>& v) { return v ? lib::Json(*v) : lib::Json(nullptr); }

// The members both listings share, in the order both answer them.
template <class Entry>
lib::Json entry_json(const Entry& e) {
    lib::Json j = lib::Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["size"] = e.size;
    j["isDirectory"] = e.is_directory;
    j["isSymlink"] = e.is_symlink;
    j["modified"] = optional_number(e.modified);
    return j;
}

}  // namespace

bool valid_utf8(std::string_view text, std::string* why) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t n = sequence_at(text, i, bad);
        if (n == 0) {
            if (why) {
                if (bad == 0) *why = "incomplete utf-8 byte sequence from index " + std::to_string(i);
                else
                    *why = "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
            }
            return false;
        }
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // A sequence cut off at the end (bad 0) turns the whole rest of the input into one
            // U+FFFD. Otherwise only the bad prefix is replaced, and scanning resumes at the byte
            // that broke the sequence.
            i += bad == 0 ? bytes.size() - i : bad;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string lower_name(std::string_view utf8) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    // UTF-16 never needs more units than the UTF-8 has bytes; the extra unit leaves room for a
    // terminator.
    std::u16string wide(utf8.size() + 1, u'\0');
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &len16, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &err);
    // A failure at any of the three ICU steps returns the name unchanged instead of failing the
    // sort.
    if (U_FAILURE(err)) return std::string(utf8);
    // Lower-casing can lengthen a string, so three units are reserved per input unit, and below,
    // three UTF-8 bytes per UTF-16 unit.
    std::u16string lower(static_cast<std::size_t>(len16) * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), len16, "", &err);
    if (U_FAILURE(err)) return std::string(utf8);
    std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &err);
    if (U_FAILURE(err)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

void sort_entries(std::vector<SftpEntry>& list) { sort_any(list); }
void sort_entries(std::vector<LocalEntry>& list) { sort_any(list); }

std::string join_remote(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // join_remote("/srv", "a") and join_remote("/srv/", "a") both give "/srv/a"; an empty folder
    // gives just "a".
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

bool listable_remote_name(std::string_view name) {
    // Through is_plain_name, a name holding a NUL byte is refused too.
    return is_plain_name(name) && valid_utf8(name);
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

lib::Json to_json(const SftpEntry& e) {
    lib::Json j = entry_json(e);
    // Only remote entries carry permissions, written as null when absent.
    j["permissions"] = e.permissions ? lib::Json(*e.permissions) : lib::Json(nullptr);
    return j;
}

lib::Json to_json(const LocalEntry& e) { return entry_json(e); }

lib::Json to_json(const std::vector<SftpEntry>& list) { return lib::json_array(list); }

lib::Json local_list_result(const std::vector<LocalEntry>& files) {
    lib::Json j = lib::Json::object();
    j["success"] = true;
    j["files"] = lib::json_array(files);
    j["error"] = nullptr;
    return j;
}

lib::Json local_list_failure(std::string_view error) {
    lib::Json j = lib::Json::object();
    j["success"] = false;
    // A failure keeps the same three keys as a success, with an empty files array, so a caller
    // reads one shape.
    j["files"] = lib::Json::array();
    j["error"] = std::string(error);
    return j;
}

}  // namespace transfer
