#pragma once

#include "HttpCmd.h"

#include <string>

// "/authorize": signs a customer in, online against the maker's web service or
// offline against the pass hash kept from an earlier sign-in, then opens the
// session, records the login and sets the cookies the pages and the front end
// rely on. Every cookie it sets carries SameSite=Strict.
class LoginUserCmd : public HttpCmd {
 public:
  LoginUserCmd() : HttpCmd(false) {}
  ~LoginUserCmd() override {}

  int HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                    std::vector<HttpHdr>& headers, std::string& respHeader, std::string& respBody) override;

  // Puts the pass hash to verify into `password`. False only when the
  // saved-password placeholder came for a remembered user with no stored hash.
  bool GetPass(const std::string& user, std::string& password, bool remember) const;
  // 32 hex digits -> the 16 bytes in Base64, percent-encoded; "" for any other length.
  std::string ConvertUserPass(const std::string& text) const;
  // The value of one hex digit; 0 for any other character.
  static unsigned char c2b(char c);

  // What the page sends instead of a password for a remembered user (any case).
  static const char* const kSavedPasswordPlaceholder;
};
