#include "acting_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "project.h"
#include "status.h"
#include "timestamp.h"

std::string acting_user;
std::string acting_time;

namespace {

// The library's slots for the acting identity hold this many characters.
constexpr std::size_t ACTING_USER_MAX = 271;
constexpr std::size_t ACTING_TIME_MAX = 31;

// The login name, when USERNAME is not set.
std::string login_user() {
  // USERNAME is seldom set at a prompt here; the login name stands in, since an empty user
  // word would shift the words of the log record and stop its replay.
  const char* user = current_user_name();
  if (!user || !*user) {
    const struct passwd* pw = getpwuid(geteuid());
    user = pw && pw->pw_name ? pw->pw_name : "";
  }
  return user;
}

// Whether the text is a time stamp of the clock's form, "NN/NN/NN NN:NN:NN": the replay takes
// the first two words of a record as the time, and the readers of history lines take the user
// at a fixed offset after it.
bool is_time_stamp(const char* text) {
  static const char kShape[] = "99/99/99 99:99:99";
  for (std::size_t i = 0; i < sizeof kShape - 1; ++i) {
    const char c = text[i];
    if (kShape[i] == '9' ? !(c >= '0' && c <= '9') : c != kShape[i]) return false;
  }
  return text[sizeof kShape - 1] == '\0';
}

}  // namespace

bool settle_acting_identity(bool year_first_time) {
  return settle_acting_identity_as(std::getenv("mru"), std::getenv("mrt"),
                                   std::getenv("MRweb") != nullptr, year_first_time);
}

bool settle_acting_identity_as(const char* mru, const char* mrt, bool web, bool year_first_time) {
  bool logging = true;
  const auto clock = [year_first_time] {
    return year_first_time ? timestamp_ymd() : timestamp_mdy();
  };
  if (mru) {
    logging = web;
    // The log's header words are separated by blanks and its records by newlines: a user name
    // holding either (or a tab) would be logged as more words or lines than it is, and the
    // rebuild would stop at that record or write other history lines. Nothing is held yet.
    if (logging && std::strpbrk(mru, " \t\n")) {
      std::fputs(
          "The user name in mru holds a blank, a tab or a newline: the transaction log "
          "cannot carry it.\n",
          stderr);
      std::exit(EXIT_REJECTED);
    }
    // An identity that a replay of the record could not give back is replaced before anything
    // is stored or logged: an empty user by the one a prompt would act as, a time stamp that
    // is missing or malformed by the clock.
    acting_user = *mru ? std::string(mru) : login_user();
    acting_time = mrt && is_time_stamp(mrt) ? std::string(mrt) : clock();
  } else {
    acting_user = login_user();
    acting_time = clock();
  }
  if (acting_user.size() > ACTING_USER_MAX) acting_user.resize(ACTING_USER_MAX);
  if (acting_time.size() > ACTING_TIME_MAX) acting_time.resize(ACTING_TIME_MAX);
  return logging;
}
