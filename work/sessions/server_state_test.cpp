/*
 * Checks the session table's error for an unknown id, and its lookups in one thread while another
 * registers 200 sessions.
 */
#include "work/sessions/server_state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "work/sessions/session.hpp"

namespace wexbay::server {
namespace {

TEST(ServerState, UnknownSessionIsAMissingKeyNamingTheId) {
  try {
    sessions.at("0123456789ab");
    FAIL() << "no error";
  } catch (const MissingKeyError& e) {
    EXPECT_STREQ(e.what(), "'0123456789ab'");
    EXPECT_NE(dynamic_cast<const UnknownSessionError*>(&e), nullptr);
  }
  EXPECT_EQ(sessions.find("0123456789ab"), nullptr);
}

TEST(ServerState, LookupsRunWhileSessionsAreRegistered) {
  SessionTable table;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) (void)table.find("a00000000005");
  });
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_shared<Session>();
    s->dir = "dir" + std::to_string(i);
    char sid[13];
    // Eleven padded digits after "a" make twelve characters, and the thirteenth byte holds the
    // terminator; i = 5 gives "a00000000005", the id the reader looks up.
    std::snprintf(sid, sizeof sid, "a%011d", i);
    std::lock_guard guard(lock);
    EXPECT_TRUE(table.insert(sid, s));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(table.size(), 200u);
  EXPECT_EQ(table.at("a00000000005")->dir, "dir5");
  // The refused session has an empty dir, so "dir5" below shows that the first one stayed.
  EXPECT_FALSE(table.insert("a00000000005", std::make_shared<Session>()));
  EXPECT_EQ(table.at("a00000000005")->dir, "dir5");
}

}  // namespace
}  // namespace wexbay::server
