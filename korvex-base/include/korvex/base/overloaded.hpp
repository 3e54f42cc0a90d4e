// Overloaded: one visitor made of several callables, for std::visit over a
// variant. Give each alternative its own callable taking that exact type and
// no generic one: a variant that gains an alternative then fails to compile
// until every visit handles it.
//
//   std::visit(korvex_base::Overloaded{
//                  [](const Circle& c) { draw(c); },
//                  [](const Square& s) { draw(s); },
//              },
//              shape);
#pragma once

namespace korvex_base {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace korvex_base
