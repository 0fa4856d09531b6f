// The signature texts of the context list's operations with the element type
// filled in. They label the references the list takes and gives back and
// name the operation in its log lines, so they must read the same whichever
// compiler built the program; the compilers' own function texts do not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// The name of T as the compiler spells it ("HxMP").
template <class T>
constexpr std::string_view zv_type_name() {
    // "... [with T = HxMP; ...]" or "... [T = HxMP]"
    std::string_view f = __PRETTY_FUNCTION__;
    std::string_view::size_type b = f.find("T = ") + 4;
    return f.substr(b, f.find_first_of(";]", b) - b);
}

// "signature [with Object = HxMP]"
template <class Object>
std::string contextListSignature(const char *signature) {
    std::string text(signature);
    text += " [with Object = ";
    text += zv_type_name<Object>();
    text += "]";
    return text;
}

// A text literal as a template argument.
template <size_t N>
struct ZvLiteral {
    constexpr ZvLiteral(const char (&s)[N]) { std::copy_n(s, N, text); }
    char text[N];
};

// The label, made once per element type and operation. It is never freed, so
// that lists destroyed at exit can still use it.
template <class Object, ZvLiteral Signature>
const char *contextListLabel() {
    static const std::string *label = new std::string(contextListSignature<Object>(Signature.text));
    return label->c_str();
}
