#pragma once
// INI text kept line by line: setting a value rewrites that one line (or adds
// lines), so every other section, key, comment and blank line is written
// back as it was read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hxp {

class Ini {
 public:
  // Every text is an INI document; lines that are neither a section header,
  // a comment nor a key=value pair are kept and otherwise ignored.
  static Ini parse(std::string_view text);

  // Section and key names compare without regard to ASCII case, as the
  // engineering tool reads them. Keys before the first header belong to "".
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Replaces the value of the first such key, or adds the key at the end of
  // the section, or the section with the key at the end of the document.
  void set(std::string_view section, std::string_view key, std::string_view value);
  std::vector<std::string> sections() const;

  std::string str() const;

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    std::string raw;
    Kind kind = Kind::Other;
    std::string name;   // section name (Section) or key (Key)
    std::string value;  // Key only
  };
  static Line classify(std::string raw);

  std::string bom_;
  std::string eol_ = "\r\n";
  bool finalEol_ = true;
  std::vector<Line> lines_;
  // Section of each line ("" before the first header), kept in step with lines_.
  std::vector<std::string> owner_;
};

}  // namespace hxp
