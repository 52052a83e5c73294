// SPDX-License-Identifier: MIT
// The measure the library's JSON layer is held to: the two slow serialisers it replaced,
// kept here so that only the tests build them.
// - The literal crossing: every nested document is printed to JSON text through an element
//   handle and parsed again by the object that receives it, as the documents were first
//   read and written.
// - The tree writer: the whole document is built as a cJSON tree and printed unformatted.
// The library must read and write every document exactly as these do, byte for byte.
#pragma once

#include <string>

#include "reflect/json.h"

namespace json_reference {

std::string literalText(const JsonReflect& doc);
bool literalRead(JsonReflect& doc, const std::string& text);
std::string treeText(const JsonReflect& doc);

} // namespace json_reference
