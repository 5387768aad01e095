// Fuzz target: arbitrary bytes read as an XML document; every event is walked and
// the attributes and texts a part reader asks for are decoded. Names and undecoded
// values must be views into the document, and a document read to its end without
// an error must have closed every element it opened.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io-xlsx/xml.h"

namespace {

bool inside(std::string_view part, std::string_view doc) {
    return part.empty() || (part.data() >= doc.data() && part.data() + part.size() <= doc.data() + doc.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    kelvo::xml::Reader reader(doc);
    std::string scratch;
    long depth = 0;
    for (auto e = reader.next(); e != kelvo::xml::Event::Eof; e = reader.next()) {
        using kelvo::xml::Event;
        if (e == Event::Start || e == Event::Empty || e == Event::End) {
            // A name may have an empty local part ("a:"), but it is part of the document.
            if (!inside(reader.name(), doc)) __builtin_trap();
        }
        if (e == Event::Start) ++depth;
        if (e == Event::End && --depth < 0) __builtin_trap();
        if (e == Event::Start || e == Event::Empty) {
            for (std::string_view name : {"r", "s", "t", "id", "name", "ref"}) {
                const auto v = reader.attribute(name, scratch);
                if (v && !inside(*v, doc) && v->data() != scratch.data()) __builtin_trap();
                (void)reader.attribute(name);
            }
        }
        if (e == Event::Text || e == Event::CData) {
            const auto t = reader.text(scratch);
            // CDATA always decodes: to a view of the document, or to scratch when its
            // line ends were normalised.
            if (e == Event::CData && (!t || (!inside(*t, doc) && t->data() != scratch.data()))) __builtin_trap();
        }
    }
    if (!reader.malformed() && depth != 0) __builtin_trap();

    // Decoding the whole input as one value: on failure the output is left as it was.
    std::string out = "x";
    if (!kelvo::xml::decode_entities(doc, out) && out != "x") __builtin_trap();
    return 0;
}
