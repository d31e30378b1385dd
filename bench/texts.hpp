#ifndef QUARN_BENCH_TEXTS_HPP
#define QUARN_BENCH_TEXTS_HPP

#include <quarn/narrowio/config.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quarn_bench {

using wide_char = quarn::narrowio::detail::wide_char;
using wide_string = std::basic_string<wide_char>;

// One text to convert, in both forms. `utf16` is the conversion of `utf8`,
// except for random text, whose UTF-16 form is random units of its own.
struct sample_text {
    std::string kind;
    std::string origin;
    std::size_t nominal_size;
    std::string utf8;
    wide_string utf16;
};

constexpr std::size_t size_40_bytes = 40;
constexpr std::size_t size_1_kib = 1024;
constexpr std::size_t size_1_mib = std::size_t{1} << 20;

// Every kind at every size it is measured at: ASCII file names at 40 bytes
// only, the others at 40 bytes, 1 KiB and 1 MiB. Prose comes from the corpus
// in `corpus_dir` when its file is there, else it is generated.
std::vector<sample_text> sample_texts(const std::string& corpus_dir);

// The same kinds, at one size.
std::vector<sample_text> sample_texts(const std::string& corpus_dir, std::size_t size);

// Every file of the corpus, whole, named by its file name.
std::vector<sample_text> corpus_texts(const std::string& corpus_dir);

bool is_ascii_kind(const sample_text& text);

// The longest prefix of `text`, repeated as often as needed, that is at most
// `size` bytes and ends at a character boundary.
std::string cut_to_size(const std::string& text, std::size_t size);

wide_string to_utf16(const std::string& utf8);

// Which forms of the conversions' blocks this program runs on this processor,
// where the choice is made at run time.
std::string conversion_forms_text();

// Whether our zero-terminated output is the `length` elements another
// converter wrote. What lies past our terminator is no part of the output:
// the conversions may have written there.
template <typename Char>
bool same_text(const std::vector<Char>& ours, const std::vector<Char>& theirs, std::size_t length)
{
    return length < ours.size() && length <= theirs.size() &&
           std::equal(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(length),
                      ours.begin()) &&
           ours[length] == 0;
}

} // namespace quarn_bench

#endif
