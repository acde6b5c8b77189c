#pragma once

#include <string>

// The exact texts that cross the plug-in socket. Every reply has status 200,
// errors included; only a request refused as not coming from the local
// service gets a 403.
namespace oopwire {

std::string htmlReply(const std::string& body);
std::string jsonReply(const std::string& body);
std::string emptyReply();
std::string forbiddenReply();

std::string stopPage();
std::string versionBody(const std::string& version, const std::string& name);

// Code-6 reply; `message` is escaped as a JSON string into the fixed template.
std::string parseErrorReply(const std::string& message);
// Code-5 reply with its fixed message.
std::string exceptionReply();

// The text as the contents of a JSON string literal (without the quotes).
std::string jsonStringContents(const std::string& text);

}  // namespace oopwire
