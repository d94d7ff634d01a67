// JsonDoc on any text: parsing, path reads and writes, and the promise that
// what ToText writes parses back to the same text.
#include "data/json_doc.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const auto [path, text] = fuzz::SplitHead(fuzz::AsText(data, size));
    JsonDoc doc;
    if (doc.Parse(text)) {
        const std::string once = doc.ToText();
        JsonDoc again;
        if (!again.Parse(once)) fuzz::Broken("ToText output does not parse");
        if (again.ToText() != once) fuzz::Broken("ToText output parses to another document");
    }
    (void)doc.GetText(path);
    (void)doc.GetText(path, true);
    (void)doc.GetNumber(path);
    (void)doc.GetCount(path);
    (void)doc.TypeOf(path);
    (void)doc.GetBool(path);
    doc.SetValue(path, text.substr(0, 256));
    doc.SetValue(path, text.substr(0, 256), true);
    (void)doc.ToText();
    (void)DecodeScriptStringLiteral(text);
    (void)JsonQuote(text);
    return 0;
}
