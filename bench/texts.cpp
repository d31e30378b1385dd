/*
 * Supplies the texts that the benchmarks convert, each as UTF-8 together with UTF-16. Prose comes
 * from the corpus folder or, where a file is absent or empty, from generators with fixed seeds, so
 * that repeated runs see the same text. It is then cut to size on a character boundary and decoded
 * to give the UTF-16 side; only the random sample fills its two sides separately. The samples come
 * in a fixed order, so a caller can name one by its index, given the same folder and size.
 */
#include "texts.hpp"

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace quarn_bench {

namespace {

namespace detail = quarn::narrowio::detail;

std::string encode(const std::vector<std::uint32_t>& code_points)
{
    std::string text;
    char bytes[4];
    // The encoder fills `bytes` and returns the length while the arguments are evaluated, so the
    // buffer is ready when append reads it.
    for (std::uint32_t cp : code_points)
        text.append(bytes, detail::utf8_put_code_point(cp, bytes));
    return text;
}

// Words drawn from `words`, separated by spaces, with a full stop now and then
// and a line break every eighty bytes or so, like the prose in the corpus.
std::string prose(const std::vector<std::string>& words, unsigned seed)
{
    // The standard fixes this generator's sequence for a given seed, and taking remainders instead
    // of using a distribution class keeps the text the same with every standard library.
    std::mt19937 random(seed);
    std::string text;
    std::size_t line = 0;
    // Ends at the first word that reaches 64 KiB; cut_to_size repeats the text for larger samples.
    while (text.size() < 64 * 1024) {
        const std::string& word = words[random() % words.size()];
        text += word;
        line += word.size();
        if (random() % 9 == 0)
            text += '.';
        // `line` counts the bytes of words only, without spaces and full stops, so the lines come
        // out somewhat longer than eighty bytes. The break takes the place of the space.
        if (line > 80) {
            text += '\n';
            line = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

std::string generated_ascii_prose()
{
    return prose({"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                  "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "magna"},
                 1);
}

std::string generated_accented_latin()
{
    return prose({"le",           "la",         "et",       "de",       "planète",
                  "était",        "déjà",       "très",     "où",       "à",
                  "l'atmosphère", "surface",    "rouge",    "première", "découverte",
                  "sonde",        "glace",      "été",      "mesurée",  "par",
                  "les",          "satellites", "naturels", "Phobos",   "Deïmos"},
                 2);
}

std::string generated_cyrillic()
{
    return prose({"Марс", "четвёртая", "по", "удалённости", "от", "Солнца", "планета", "и",
                  "седьмая", "по", "размерам", "Солнечной", "системы", "масса", "составляет"},
                 3);
}

std::string generated_greek()
{
    return prose({"Άρης", "είναι", "ο", "τέταρτος", "πλανήτης", "από", "τον", "Ήλιο", "και", "ο",
                  "δεύτερος", "μικρότερος", "του", "ηλιακού", "συστήματος", "μετά", "τον", "Ερμή"},
                 8);
}

std::string generated_cjk()
{
    std::mt19937 random(4);
    std::vector<std::uint32_t> code_points;
    // One in sixteen or so is the ideographic full stop, the rest lie in U+4E00 to U+9DFF. All
    // take three bytes in UTF-8, which makes 72 KiB.
    while (code_points.size() < 24 * 1024)
        code_points.push_back(random() % 16 == 0 ? 0x3002 : 0x4E00 + random() % 0x5000);
    return encode(code_points);
}

std::string generated_emoji()
{
    std::mt19937 random(5);
    std::vector<std::uint32_t> code_points;
    // U+1F300 to U+1F64F: four bytes each in UTF-8 and a surrogate pair in UTF-16, 64 KiB in all.
    while (code_points.size() < 16 * 1024)
        code_points.push_back(0x1F300 + random() % 0x350);
    return encode(code_points);
}

std::string random_bytes(std::size_t size)
{
    std::mt19937 random(6);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(random() & 0xFF);
    return text;
}

wide_string random_units(std::size_t count)
{
    std::mt19937 random(7);
    wide_string text(count, 0);
    // About one unit in 32 falls among the surrogates, mostly without a partner, so the text
    // exercises the handling of ill-formed UTF-16.
    for (wide_char& c : text)
        c = static_cast<wide_char>(random() & 0xFFFF);
    return text;
}

// Binary mode keeps line ends as they are in the file. An unreadable file and an empty one both
// give an empty string, which add_kinds_at takes as the sign to generate the text.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct prose_kind {
    const char* name;
    const char* corpus_file;
    std::string (*generate)();
};

const prose_kind prose_kinds[] = {
    {"ASCII prose", "lipsum-Latin-Lipsum.utf8.txt", generated_ascii_prose},
    {"accented Latin", "wikipedia_mars-french.utf8.txt", generated_accented_latin},
    {"Cyrillic", "lipsum-Russian-Lipsum.utf8.txt", generated_cyrillic},
    {"Greek", "wikipedia_mars-greek.utf8.txt", generated_greek},
    {"CJK", "lipsum-Chinese-Lipsum.utf8.txt", generated_cjk},
    {"emoji", "lipsum-Emoji-Lipsum.utf8.txt", generated_emoji},
};

const char file_name[] = "C:/Users/alice/Documents/report-2024.txt";

sample_text make_sample(std::string kind, std::string origin, std::size_t size, std::string utf8)
{
    // Must be decoded before the return statement moves `utf8` away.
    wide_string utf16 = to_utf16(utf8);
    return {std::move(kind), std::move(origin), size, std::move(utf8), std::move(utf16)};
}

void add_kinds_at(std::vector<sample_text>& texts, const std::string& corpus_dir, std::size_t size)
{
    // The name is exactly 40 bytes long and is not cut. As it is present only at small sizes,
    // index 0 is the file name there and ASCII prose at larger sizes.
    if (size <= size_40_bytes)
        texts.push_back(make_sample("ASCII file name", "generated", size, file_name));
    for (const prose_kind& kind : prose_kinds) {
        std::string base = read_file(std::filesystem::path(corpus_dir) / kind.corpus_file);
        std::string origin = base.empty() ? "generated" : kind.corpus_file;
        if (base.empty())
            base = kind.generate();
        texts.push_back(make_sample(kind.name, origin, size, cut_to_size(base, size)));
    }
    // The two sides are drawn independently and are not conversions of each other; half as many
    // units make the same number of bytes.
    sample_text random{"random bytes", "generated", size, random_bytes(size),
                       random_units(size / 2)};
    texts.push_back(std::move(random));
}

} // namespace

std::vector<sample_text> sample_texts(const std::string& corpus_dir, std::size_t size)
{
    std::vector<sample_text> texts;
    add_kinds_at(texts, corpus_dir, size);
    return texts;
}

std::vector<sample_text> sample_texts(const std::string& corpus_dir)
{
    std::vector<sample_text> texts;
    for (std::size_t size : {size_40_bytes, size_1_kib, size_1_mib})
        add_kinds_at(texts, corpus_dir, size);
    return texts;
}

std::vector<sample_text> corpus_texts(const std::string& corpus_dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir, error))
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the order of the results steady.
    std::sort(files.begin(), files.end());
    std::vector<sample_text> texts;
    for (const auto& path : files) {
        std::string utf8 = read_file(path);
        // Read beforehand, because the arguments of the call below may be evaluated in any order,
        // the move included.
        const std::size_t size = utf8.size();
        texts.push_back(make_sample(path.filename().string(), "corpus", size, std::move(utf8)));
    }
    return texts;
}

bool is_ascii_kind(const sample_text& text)
{
    return text.kind.rfind("ASCII", 0) == 0;
}

std::string cut_to_size(const std::string& text, std::size_t size)
{
    // Repeating an empty text would never reach the size.
    if (text.empty())
        return text;
    std::string repeated;
    while (repeated.size() < size + 4)
        repeated += text;
    // If the byte at the cut continues a character, the cut moves back to that character's first
    // byte. Repeated é (C3 A9) cut to 3 has A9 there and so ends at 2. A sample can thus be
    // shorter than its nominal size, and the extra bytes above keep this index inside the string.
    std::size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(repeated[cut]) & 0xC0) == 0x80)
        --cut;
    return repeated.substr(0, cut);
}

wide_string to_utf16(const std::string& utf8)
{
    // One unit per byte is always enough, since even a four-byte character takes only two; the
    // surplus is trimmed at the end.
    wide_string units(utf8.size(), 0);
    wide_char* out = units.data();
    const char* cursor = utf8.data();
    const char* end = cursor + utf8.size();
    while (cursor != end) {
        std::uint32_t cp = detail::utf8_next_code_point(cursor, end);
        if (cp >= detail::cp_truncated)
            cp = detail::replacement_character;
        out = detail::utf16_put_code_point(cp, out);
    }
    units.resize(static_cast<std::size_t>(out - units.data()));
    return units;
}

std::string conversion_forms_text()
{
#if defined(QUARN_NARROWIO_TRANSCODE_AVX512)
    // A build that contains the AVX-512 forms still depends on the processor it runs on, so the
    // text is settled by a check at run time.
    if (quarn::narrowio::detail::transcode_runs::has_compress_blocks())
        return "SSE2 blocks, and ASCII with two-byte letters to UTF-16 and units below U+0800 to "
               "UTF-8 in AVX-512 blocks with VBMI2's compress, chosen at run time for this "
               "processor";
    return "SSE2 blocks: this processor lacks the AVX-512 compress (VBMI2) of the wide forms";
#elif defined(__SSE2__)
    return "SSE2 blocks";
#else
    return "plain blocks, element by element";
#endif
}

} // namespace quarn_bench
