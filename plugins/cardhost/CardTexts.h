#pragma once

#include "tal2.h"

#include <cstdint>
#include <ctime>
#include <string>

// The texts and sums of the card adaptor plug-in that need no adaptor.
namespace mk2texts {

// Flash identification of a card with the orange label (3.3 V parts).
constexpr uint32_t kOrangeCardIID = 0x89007E00;

// The user's description of a card kind; only kind 9 tells the label and
// whether the adaptor can program it.
std::string cardDescription(_GARMIN_CARD card, bool orangeCard, bool compatible);
// The part text of a card kind for technical support ("undefined" for 0 and unknown kinds).
std::string cardPartText(_GARMIN_CARD card);

// The firmware text as a local date: eight characters read as "%Y%m%d" into a zeroed
// calendar time (fields that do not parse stay zero); 0 for any other length.
std::time_t firmwareDate(const std::string& firmware);
// Firmware dated up to 2007-03-06, or from 2014-05-30 on, programs orange-label cards.
bool isOrangeFirmwareDate(std::time_t date);

// Bytes to program: whole sectors covering the data plus `abbrprog` more, at most the card.
uint32_t programSizeBytes(uint64_t dataSize, uint32_t cardSize, uint32_t sectorSize, uint64_t abbrprog);

// "%x_%x" of bus and address, the adaptor's name towards the service.
std::string deviceKey(uint8_t bus, uint8_t address);

// The local time in the C library's ctime form, trailing white space removed.
std::string ctimeText(std::time_t when);

}  // namespace mk2texts
