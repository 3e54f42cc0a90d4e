// The lines a link writes about its guest. Every one of them (status lines,
// the guest's events and messages, warnings and errors) passes through here on
// its way to the link's owner, so that what a guest can make the host write,
// and how often, is decided in this one place.
#pragma once

#include <string>

#include "korvex/host/link_owner.hpp"

namespace korvex_host {

class GuestLog {
 public:
  explicit GuestLog(LinkOwner& owner) : owner_(owner) {}

  void print(const std::string& text) { owner_.line(LineKind::print, text); }
  void warning(const std::string& text) { owner_.line(LineKind::warning, text); }
  void error(const std::string& text) { owner_.line(LineKind::error, text); }

 private:
  LinkOwner& owner_;
};

}  // namespace korvex_host
