#pragma once
#include <string>
#include <string_view>

#include "data/json_doc.h"

namespace kestrin::jinbao {

// A reply field as text, "" when missing. Whole numbers keep every digit
// (ids and order numbers can be longer than the 13 significant digits that
// JsonDoc::GetText keeps); anything else reads as JsonDoc::GetText gives it.
std::string FieldText(const JsonDoc& doc, std::string_view path);

// The leading number of a field (amounts in a reply); 0 when the field is
// missing or does not start with a number.
double FieldNumber(const JsonDoc& doc, std::string_view path);

}  // namespace kestrin::jinbao
