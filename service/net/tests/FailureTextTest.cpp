/*
 * Checks that FailureText gives the display text of a Poco exception and what() of another
 * standard one, both for the exception itself and for an exception_ptr.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <Poco/Net/NetException.h>

#include "service/net/FailureText.h"

namespace orl {
namespace {

TEST(FailureText, PocoDisplayTextElseWhat) {
  const Poco::Net::ConnectionRefusedException refused("127.0.0.1:1");
  EXPECT_EQ(FailureText(refused), "Connection refused: 127.0.0.1:1");
  EXPECT_EQ(FailureText(std::runtime_error("boom")), "boom");

  EXPECT_EQ(FailureText(std::make_exception_ptr(refused)), "Connection refused: 127.0.0.1:1");
  EXPECT_EQ(FailureText(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  // An int carries no text to show.
  EXPECT_EQ(FailureText(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace orl
