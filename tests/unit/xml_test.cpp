// Tests of the XML pull parser: event sequences of small documents, attribute
// lookup and reference decoding, and documents that stop at a syntax error.
#include "io-xlsx/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::xml {
namespace {

// The events of a document in a compact form: <a> start, <a/> empty, </a> end,
// 'text' (? when it fails to decode), [cdata], and a final ! when the document is
// malformed.
std::string trace(std::string_view doc) {
    Reader r(doc);
    // One scratch string serves the whole document, because each decoded text is copied into out
    // before the next call may overwrite it.
    std::string out, scratch;
    // Eof ends the loop both at a clean end and at a syntax error, so the two can only be told
    // apart by asking malformed() afterwards.
    for (Event e = r.next(); e != Event::Eof; e = r.next()) {
        if (!out.empty()) out += ' ';
        switch (e) {
        // The name comes without its namespace prefix, cut at the first colon: x:a gives a, while
        // y:c:d gives c:d.
        case Event::Start: out += "<" + std::string(r.name()) + ">"; break;
        case Event::Empty: out += "<" + std::string(r.name()) + "/>"; break;
        case Event::End: out += "</" + std::string(r.name()) + ">"; break;
        case Event::Text: {
            auto t = r.text(scratch);
            // A text that fails to decode does not stop the stream. The ? takes its place and the
            // following events still come, as in "<a> ? </a>" for an unknown reference.
            out += t ? "'" + std::string(*t) + "'" : "?";
            break;
        }
        case Event::CData: out += "[" + std::string(*r.text(scratch)) + "]"; break;
        // The loop condition has already excluded Eof, so this case is there just to complete the
        // switch.
        case Event::Eof: break;
        }
    }
    if (r.malformed()) out += out.empty() ? "!" : " !";
    return out;
}

TEST(XmlReader, EventSequences) {
    struct Case {
        const char* doc;
        const char* events;
    };
    // Comments and processing instructions give no event but do split the text around them, so x,
    // y and z arrive as three events and not as xyz. An empty CDATA section still gives an event,
    // and white space outside the root gives none. End tags are matched with their prefix: </y:a>
    // does not close <x:a>, though both would be traced as a.
    const Case cases[] = {
        {"<a>hi</a>", "<a> 'hi' </a>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a><b/><c></c></a>\n",
         "<a> <b/> <c> </c> </a>"},
        {"\xEF\xBB\xBF<a/>", "<a/>"},
        {"<x:a xmlns:x=\"urn:x\"><x:b/><y:c:d>t</y:c:d></x:a>", "<a> <b/> <c:d> 't' </c:d> </a>"},
        {"<a> <b /> </a >", "<a> ' ' <b/> ' ' </a>"},
        {"<a>x<!-- a comment -->y<?pi data?>z</a>", "<a> 'x' 'y' 'z' </a>"},
        {"<!-- before --><?pi?><a/><!-- after -->", "<a/>"},
        {"<a><![CDATA[x<y>&amp;]]></a>", "<a> [x<y>&amp;] </a>"},
        {"<a><![CDATA[]]></a>", "<a> [] </a>"},
        {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;&#x00E9;</a>",
         "<a> '<>&'\"AB\xF0\x9F\x98\x80\xC3\xA9' </a>"},
        {"<a>1 &bogus; 2</a>", "<a> ? </a>"},
        {"<a>text > with ]] marks</a>", "<a> 'text > with ]] marks' </a>"},
        {"<!DOCTYPE a><a/>", "<a/>"},
        {"<!DOCTYPE a SYSTEM \"x>y.dtd\"><a/>", "<a/>"},
        {"<!DOCTYPE a [<!ENTITY e \"]>\"> <!-- ]> --> <?p ]>?>]>\n<a>&e;</a>", "<a> ? </a>"},
        {"<a/><b/>", "<a/> <b/>"},
        // Line ends of the document's text are normalised; a reference keeps its character.
        {"<a>1\r\n2\r3&#13;4&amp;\r\n</a>", "<a> '1\n2\n3\r4&\n' </a>"},
        {"<a><![CDATA[x\r\ny]]></a>", "<a> [x\ny] </a>"},
        // Syntax errors: what came before is delivered, then the stream ends.
        {"<a><b></a>", "<a> <b> !"},
        {"<x:a></y:a>", "<a> !"},
        {"<a>text", "<a> 'text' !"},
        {"<a>", "<a> !"},
        {"</a>", "!"},
        {"text<a/>", "!"},
        {"<a/><", "<a/> !"},
        {"<a/><b", "<a/> !"},
        {"< a/>", "!"},
        {"<a x=1/>", "!"},
        {"<a x/>", "!"},
        {"<a x=\"1\"y=\"2\"/>", "!"},
        {"<a x=\"<\"/>", "!"},
        {"<a x=\"1'/>", "!"},
        {"<a / >", "!"},
        {"<a><!-- open</a>", "<a> !"},
        {"<a><![CDATA[x</a>", "<a> !"},
        {"<![CDATA[x]]><a/>", "!"},
        {"<a><!ELEMENT x></a>", "<a> !"},
        {"<a><?pi</a>", "<a> !"},
        {"<!DOCTYPE a [ <!ENTITY e \"v\">", "!"},
        {"<a><!DOCTYPE a></a>", "<a> !"},
    };
    // The document is printed on a mismatch, as the table has no other label, and EXPECT lets the
    // remaining cases run.
    for (const Case& c : cases) EXPECT_EQ(trace(c.doc), c.events) << c.doc;
}

TEST(XmlReader, AttributesByLocalNameDecoded) {
    // The document is kept in a named string because the reader returns views into it, and the
    // pointer comparison below needs its address.
    const std::string doc =
        "<c r=\"A1\" s='2' t:x=\"p\" e=\"a&amp;b&lt;&#x41;\" bad=\"&foo;\" nul=\"&#0;\" sur=\"&#xD800;\""
        " big=\"&#x110000;\" huge=\"&#99999999999999999999;\" q=\"&#39;\" empty=\"\" lead=\"&#00065;\""
        " upper=\"&#X41;\" open=\"&amp\" nodigits=\"&#x;\" sp = \"v\" dq='say \"hi\"'/>";
    Reader r(doc);
    // Undecodable references do not spoil the tag: the event is still delivered, and just the
    // lookup of the attribute concerned gives nothing.
    ASSERT_EQ(r.next(), Event::Empty);
    std::string scratch;
    struct Case {
        const char* name;
        // No value stands for an absent attribute as well as for one that cannot be decoded; an
        // empty value is a different result.
        std::optional<std::string> value;
    };
    // Lookup goes by local name and exact case, so x finds t:x, but neither "t:x" nor "R" finds
    // anything. Refused references include zero, a surrogate (0xD800), the first number past
    // Unicode (0x110000), one too large for an integer, a capital X, no digits, and a missing
    // semicolon. Leading zeros are accepted.
    const Case cases[] = {
        {"r", "A1"},       {"s", "2"},           {"x", "p"},          {"t:x", std::nullopt},
        {"e", "a&b<A"},    {"bad", std::nullopt}, {"nul", std::nullopt}, {"sur", std::nullopt},
        {"big", std::nullopt}, {"huge", std::nullopt}, {"q", "'"},     {"empty", ""},
        {"lead", "A"},     {"upper", std::nullopt}, {"open", std::nullopt}, {"nodigits", std::nullopt},
        {"sp", "v"},       {"dq", "say \"hi\""},  {"missing", std::nullopt}, {"R", std::nullopt},
    };
    for (const Case& c : cases) {
        auto v = r.attribute(c.name, scratch);
        // The view is copied into an optional string so that both sides have the same type, and an
        // absent value compares equal to an absent one.
        EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, c.value) << c.name;
        EXPECT_EQ(r.attribute(c.name), c.value) << c.name;
    }
    // A value without references is a view into the document; one with them is
    // decoded into the scratch string.
    EXPECT_EQ(r.attribute("r", scratch)->data(), doc.data() + doc.find("A1"));
    // Equal addresses prove that the decoded value lies in the caller's string, so the view lasts
    // only until scratch is next changed.
    EXPECT_EQ(r.attribute("e", scratch)->data(), scratch.data());
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_FALSE(r.malformed());
    // Once the stream has ended there is no current tag, so an attribute that was found before is
    // gone.
    EXPECT_EQ(r.attribute("r", scratch), std::nullopt);
}

TEST(XmlReader, AttributesBelongToTheCurrentTag) {
    Reader r("<a k=\"1\"><b/>text</a>");
    std::string scratch;
    ASSERT_EQ(r.next(), Event::Start);
    EXPECT_EQ(r.attribute("k"), "1");
    ASSERT_EQ(r.next(), Event::Empty);
    EXPECT_EQ(r.attribute("k"), std::nullopt);
    ASSERT_EQ(r.next(), Event::Text);
    EXPECT_EQ(r.attribute("k"), std::nullopt);
    // An end tag has no attributes of its own, and those of its start tag do not come back with
    // it.
    ASSERT_EQ(r.next(), Event::End);
    EXPECT_EQ(r.attribute("k"), std::nullopt);
    EXPECT_EQ(r.text(scratch), std::nullopt);
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_FALSE(r.malformed());
}

TEST(XmlReader, AfterAnErrorTheStreamStaysEnded) {
    Reader r("<a><b></a><c/>");
    EXPECT_EQ(r.next(), Event::Start);
    EXPECT_EQ(r.next(), Event::Start);
    // The reader checks as it goes: the mismatched </a> is not noticed until the call that reaches
    // it, so both start tags are delivered first.
    EXPECT_FALSE(r.malformed());
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_TRUE(r.malformed());
    // The well-formed <c/> after the error must not be delivered; a reader that resumed there
    // would return Empty.
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_EQ(r.name(), "");
}

TEST(XmlDecodeEntities, FailureLeavesTheOutputAsItWas) {
    // Decoding appends, so the prefix shows both that earlier content survives and that a failure
    // adds nothing.
    std::string out = "kept:";
    EXPECT_TRUE(decode_entities("a&amp;b", out));
    EXPECT_EQ(out, "kept:a&b");
    // The x before the bad reference is valid on its own, so it must not be left in the output
    // when the reference fails.
    EXPECT_FALSE(decode_entities("x&#xDFFF;y", out));
    EXPECT_FALSE(decode_entities("x&", out));
    EXPECT_FALSE(decode_entities("&#10", out));
    EXPECT_EQ(out, "kept:a&b");
    // 1114111 is 0x10FFFF in decimal, the last Unicode code point, so both references give the
    // same four UTF-8 bytes. One more is refused below.
    EXPECT_TRUE(decode_entities("&#x10FFFF;&#1114111;", out));
    EXPECT_EQ(out, "kept:a&b\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF");
    EXPECT_FALSE(decode_entities("&#1114112;", out));
}

TEST(XmlReader, DeepNestingNeedsNoStack) {
    // Deep enough that a parser recursing once per element would risk running out of call stack.
    const int depth = 100000;
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<p:e>";
    doc += "x";
    for (int i = 0; i < depth; ++i) doc += "</p:e>";
    Reader r(doc);
    int starts = 0, ends = 0, texts = 0;
    for (Event e = r.next(); e != Event::Eof; e = r.next()) {
        // Each comparison adds 0 or 1, which counts the three kinds of event without a switch.
        starts += e == Event::Start;
        ends += e == Event::End;
        texts += e == Event::Text;
    }
    EXPECT_FALSE(r.malformed());
    EXPECT_EQ(starts, depth);
    EXPECT_EQ(ends, depth);
    EXPECT_EQ(texts, 1);

    // The same depth closed one level short is malformed at the end.
    doc.resize(doc.size() - 6);
    // The six characters removed are the last </p:e>. A new reader is needed because the string
    // under the first one has changed.
    Reader cut(doc);
    int events = 0;
    while (cut.next() != Event::Eof) ++events;
    EXPECT_TRUE(cut.malformed());
    // 100000 start tags, one text and 99999 end tags make 200000 events before the stream ends.
    EXPECT_EQ(events, 2 * depth);
}

TEST(XmlReader, ManyAttributes) {
    const int count = 100000;
    std::string doc = "<a";
    for (int i = 0; i < count; ++i) doc += " n" + std::to_string(i) + "=\"" + std::to_string(i * 3) + "\"";
    doc += "/>";
    Reader r(doc);
    ASSERT_EQ(r.next(), Event::Empty);
    EXPECT_EQ(r.attribute("n0"), "0");
    // The last attribute has index 99999 and the value 99999 * 3 = 299997; n100000 is the first
    // name that was not written.
    EXPECT_EQ(r.attribute("n99999"), "299997");
    EXPECT_EQ(r.attribute("n100000"), std::nullopt);
    EXPECT_EQ(r.next(), Event::Eof);
    EXPECT_FALSE(r.malformed());
}

}  // namespace
}  // namespace kelvo::xml
