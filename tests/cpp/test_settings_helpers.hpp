// Checks of a settings struct's check(): passes, or refuses with
// std::invalid_argument naming the bad member.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrune {

template <class Check>
void expect_refused(Check&& check, const std::string& member) {
  try {
    check();
    ADD_FAILURE() << "accepted; expected a refusal naming " << member;
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(member), std::string::npos) << e.what();
  }
}

}  // namespace kestrune
