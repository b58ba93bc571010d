// The table of bound methods: every method the UI may call, its argument
// kinds and the call. Each area adds its rows; the methods themselves live in
// app_<area>.cpp.
#include "app/app.h"

namespace app {

const std::vector<Binding>& bindings() {
  static const std::vector<Binding> table = {
      {"Greet", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.Greet(v[0].get<std::string>()); }},
  };
  return table;
}

}  // namespace app
