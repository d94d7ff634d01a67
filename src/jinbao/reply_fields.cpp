/*
 * Reads reply fields two ways, as digit-exact text for ids and as a double for amounts.
 */
#include "jinbao/reply_fields.h"

#include "data/numbers.h"

namespace kestrin::jinbao {

std::string FieldText(const JsonDoc& doc, std::string_view path) {
    if (doc.TypeOf(path) == kJsonNumber) {
        std::string exact = doc.GetText(path, true);
        // 1.5 or 1e20 fails this test and gets the ordinary reading.
        if (exact.find_first_of(".eE") == std::string::npos) return exact;
    }
    return doc.GetText(path);
}

double FieldNumber(const JsonDoc& doc, std::string_view path) {
    return LeadingNumber(doc.GetText(path));
}

}  // namespace kestrin::jinbao
