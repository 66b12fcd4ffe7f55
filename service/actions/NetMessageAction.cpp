/*
 * Sends one text through the environment's messenger to each name in a recipient list and returns
 * 0 only when no send reports an error. The list is split first, then names and text are cut to
 * the same character limit before they are handed over. Exceptions become a result of 1. The
 * splitter also serves the HTTP action, which reads its form fields with it.
 */
#include "service/actions/NetMessageAction.h"

#include <exception>

#include "service/platform/Messenger.h"

namespace orl {
namespace {

// Longest text and longest name of one network message, in characters.
constexpr std::size_t kMaxMessageChars = 2001;

bool IsSeparatorBlank(char c) { return c > 0 && c <= ' '; }

// The first maxChars characters of a UTF-8 text (a character is never cut in two).
std::string CutCharacters(const std::string& s, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {  // the first byte of a character
      // With a limit of 2, "aéb" is cut at the "b", keeping two characters in three bytes.
      if (chars == maxChars) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

}  // namespace

std::vector<std::string> SplitRecipientList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t i = 0;
  const std::size_t n = list.size();
  while (i < n) {
    while (i < n && (IsSeparatorBlank(list[i]) || list[i] == ',')) ++i;
    if (i >= n) break;
    std::string item;
    if (list[i] == '"') {
      ++i;
      while (i < n) {
        if (list[i] == '"') {
          // A doubled quote stands for one quote, so "a ""b""" gives a "b"; an unclosed quote runs
          // to the end of the list.
          if (i + 1 < n && list[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;  // closing quote
          break;
        }
        item += list[i++];
      }
      // Text glued to the closing quote belongs to the same item.
      while (i < n && !IsSeparatorBlank(list[i]) && list[i] != ',') item += list[i++];
    } else {
      while (i < n && !IsSeparatorBlank(list[i]) && list[i] != ',') item += list[i++];
    }
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

int SendNetMessage(const ActionEnvironment& env, std::string* lastMessage, const std::string& recipients,
                   const std::string& message) {
  static const std::string kFailed = "Net send action failed, error: ";
  try {
    // The 19 characters of the prefix count too, leaving 1982 for the message.
    const std::string text = CutCharacters("Orbeline says: \r\n\r\n" + message, kMaxMessageChars);
    const std::vector<std::string> names = SplitRecipientList(recipients);
    if (names.empty()) {
      if (lastMessage) *lastMessage = kFailed + "no recipient given";
      return 1;
    }
    std::string lastError;
    // A failed name does not stop the rest; the last error is the one reported.
    for (const std::string& name : names) {
      const std::string error = env.messenger.Send(CutCharacters(name, kMaxMessageChars), text);
      if (!error.empty()) lastError = error;
    }
    if (!lastError.empty()) {
      if (lastMessage) *lastMessage = kFailed + lastError;
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    if (lastMessage) *lastMessage = kFailed + e.what();
  } catch (...) {
    if (lastMessage) *lastMessage = kFailed + "unknown error";
  }
  return 1;
}

}  // namespace orl
