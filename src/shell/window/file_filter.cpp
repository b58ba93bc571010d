/*
 * Splits a filter's pattern list at each ";" and rewrites each piece so that a matcher that heeds
 * case accepts both cases of a letter. The rewrite is one pass from left to right: plain letters
 * become two-letter classes, an existing class is measured by classEnd and widened by foldClass,
 * and other characters are copied.
 */
#include "shell/window/file_filter.h"

namespace shell {

namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isLower(c) || isUpper(c); }
char otherCase(char c) { return isLower(c) ? char(c - 'a' + 'A') : isUpper(c) ? char(c - 'A' + 'a') : c; }

// The end of the class that opens at i ('['), or npos when it never closes.
std::size_t classEnd(std::string_view g, std::size_t i) {
  std::size_t j = i + 1;
  if (j < g.size() && (g[j] == '!' || g[j] == '^')) ++j;
  if (j < g.size() && g[j] == ']') ++j;  // a leading ']' is a member
  for (; j < g.size(); ++j) {
    // An escaped ']' does not close the class, so the pair is skipped.
    if (g[j] == '\\' && j + 1 < g.size()) {
      ++j;
    } else if (g[j] == ']') {
      return j;
    }
  }
  return std::string_view::npos;
}

// The class's members as written, followed by the other case of each letter
// and letter range in it.
std::string foldClass(std::string_view body) {
  // The additions gather in extra and go last, so a leading '!' or ']' keeps its place: "!a-c"
  // gives "!a-cA-C".
  std::string out(body), extra;
  std::size_t k = 0;
  if (k < body.size() && (body[k] == '!' || body[k] == '^')) ++k;
  while (k < body.size()) {
    char c = body[k];
    if (c == '\\' && k + 1 < body.size()) {
      c = body[k + 1];
      if (isLetter(c)) extra += otherCase(c);
      k += 2;
      continue;
    }
    if (k + 2 < body.size() && body[k + 1] == '-') {
      char lo = c, hi = body[k + 2];
      // Only a range within one case has a counterpart; 0-9 or A-z adds nothing.
      if ((isLower(lo) && isLower(hi)) || (isUpper(lo) && isUpper(hi))) {
        extra += otherCase(lo);
        extra += '-';
        extra += otherCase(hi);
      }
      k += 3;
      continue;
    }
    if (isLetter(c)) extra += otherCase(c);
    ++k;
  }
  return out + extra;
}

}  // namespace

std::string caseFoldPattern(std::string_view g) {
  std::string out;
  for (std::size_t i = 0; i < g.size(); ++i) {
    char c = g[i];
    if (c == '\\' && i + 1 < g.size()) {
      char n = g[++i];
      // The class already makes the letter literal, so the backslash is dropped: "\p" gives
      // "[pP]".
      if (isLetter(n)) {
        out += '[';
        out += n;
        out += otherCase(n);
        out += ']';
      } else {
        out += '\\';
        out += n;
      }
    } else if (c == '[') {
      std::size_t end = classEnd(g, i);
      if (end == std::string_view::npos) {
        out += "[[]";  // an unclosed '[' stands for itself
      } else {
        out += '[';
        out += foldClass(g.substr(i + 1, end - i - 1));
        out += ']';
        // Resumes after the closing ']', or the members would be folded again as plain letters.
        i = end;
      }
    } else if (isLetter(c)) {
      out += '[';
      out += c;
      out += otherCase(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

FilterRules filterRules(const FileFilter& f) {
  FilterRules r;
  r.mimeTypes = f.mimeTypes;
  std::size_t start = 0;
  while (start <= f.pattern.size()) {
    auto semi = f.pattern.find(';', start);
    std::string p = f.pattern.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    // Empty pieces are dropped, so "*.a;;*.b;" yields two patterns.
    if (!p.empty()) r.patterns.push_back(caseFoldPattern(p));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (r.patterns.empty() && r.mimeTypes.empty()) r.patterns.push_back("*");
  return r;
}

}  // namespace shell
