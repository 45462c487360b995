#include "testkit/release/canonical_writer.h"

#include <cstdio>
#include <stdexcept>

namespace kova::testkit {
namespace {

void Escape(char32_t unit, std::string& out) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
  out += buf;
}

// Decodes UTF-8 (assumed valid) and writes each UTF-16 unit in its canonical form.
void WriteString(const std::string& s, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    // The lead byte fixes how many continuation bytes follow, and the next line keeps only its
    // payload bits; each continuation byte then adds six more bits.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += 1 + extra;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x10000) {
      Escape(0xD800 + ((cp - 0x10000) >> 10), out);
      Escape(0xDC00 + ((cp - 0x10000) & 0x3FF), out);
    } else if (cp < 0x20 || cp > 0x7E) {
      Escape(cp, out);
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += '"';
}

}  // namespace

TkJson& TkJson::Set(const std::string& key, TkJson value) {
  // On a bool, number, string or array, std::get throws std::bad_variant_access; insert_or_assign
  // lets a repeated key replace the earlier value.
  if (std::holds_alternative<std::monostate>(v_)) v_ = Object{};
  std::get<Object>(v_).insert_or_assign(key, std::move(value));
  return *this;
}

std::string TkJson::Write() const {
  std::string out;
  WriteTo(out);
  return out + "\n";
}

void TkJson::WriteTo(std::string& out) const {
  if (std::holds_alternative<std::monostate>(v_)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&v_)) {
    out += *b ? "true" : "false";
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) {
    out += std::to_string(*i);
  } else if (const std::string* s = std::get_if<std::string>(&v_)) {
    WriteString(*s, out);
  } else if (const Array* a = std::get_if<Array>(&v_)) {
    out += '[';
    for (std::size_t k = 0; k < a->size(); ++k) {
      if (k) out += ',';
      (*a)[k].WriteTo(out);
    }
    out += ']';
  } else {
    // Object is the only alternative left.
    out += '{';
    bool first = true;
    for (const auto& [key, value] : std::get<Object>(v_)) {
      if (!first) out += ',';
      first = false;
      WriteString(key, out);
      out += ':';
      value.WriteTo(out);
    }
    out += '}';
  }
}

}  // namespace kova::testkit
