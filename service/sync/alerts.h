#pragma once

#include <functional>
#include <string>

class TiXmlElement;

// The customer's alerts from the maker's web service: a local copy in the
// tables `alerts` and `alerts_files`, attachments unpacked below the alert
// folder of the read-write web root, unread counts and the JSON list of the
// web interface. Free functions without state of their own; every statement
// takes its values as bound parameters.
namespace alerts {

// Replaces the customer's alert rows by those of the maker's reply, keeping
// each remaining alert's read flag, fetches missing attachments and raises
// EV_NEW_ALERT (a new alert of type "alert") and EV_ALERTS_BADGE_CHANGED.
// A failed request or a reply that is not XML changes nothing. `wanted`, when
// given, is asked once the reply came and before each attachment download;
// false (the user went meanwhile) leaves the rows as they were, or skips the
// download.
void updateLocal(const std::string& custnum, const std::string& user, const std::string& passhash,
                 const std::function<bool()>& wanted = {});

// Number of the customer's alerts not read yet.
int numUnread(const std::string& custnum);
// {"count":N} and a line feed.
std::string numUnreadJson(const std::string& custnum);
void setRead(const std::string& custnum, const std::string& id, bool read);
// {"Alerts":[...]} and a line feed, newest start date first; "Alerts" is null
// for a customer without alerts.
std::string alertsJson(const std::string& custnum);
// "2023-12-07 13:25:00" gives "07 DEC 2023 13:25 UTC"; "" (with a warning)
// for anything it cannot read, a missing time included.
std::string dateFormat(const std::string& date);

// The folder "alerts" of the read-write web root.
std::string getAlertDir();
// The text of the first child element of that name when its first content is
// text; "" otherwise.
std::string childElemText(const TiXmlElement* parent, const char* name);

// Whether an id from the maker's reply may become part of a file name and a
// URL value: one or more of [A-Za-z0-9_-].
bool isSafeAlertId(const std::string& id);
// Whether an attachment name stays inside the alert folder: relative, no ".."
// component, no backslash or control character.
bool isSafeFileName(const std::string& name);

}  // namespace alerts
