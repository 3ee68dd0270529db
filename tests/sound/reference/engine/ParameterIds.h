/*
 * Compile-time string constants that key the plug-in's parameters, so that other code, such as the
 * factory presets, names a parameter by a constant and a misspelling fails to compile rather than
 * failing a lookup at run time. The same constants fill one array in the order they are declared,
 * which gives code a way to walk the whole set by index. Nothing here holds state or runs.
 */
#pragma once

// String IDs of the 30 parameters; hosts save projects by these, so they never change.
namespace orvel::ids
{
inline constexpr const char* inputTrim = "inputTrim";
inline constexpr const char* bypassSqueeze = "bypassSqueeze";
inline constexpr const char* bypassOmpf = "bypassOmpf";
inline constexpr const char* bypassPum = "bypassPum";
inline constexpr const char* bypassCrush = "bypassCrush";
inline constexpr const char* bypassGrit = "bypassGrit";
inline constexpr const char* xover = "xover";
inline constexpr const char* link = "link";
inline constexpr const char* bodyMute = "bodyMute";
inline constexpr const char* bodySolo = "bodySolo";
inline constexpr const char* squeeze = "squeeze";
inline constexpr const char* ompf = "ompf";
inline constexpr const char* ompfFocus = "ompfFocus";
inline constexpr const char* pum = "pum";
inline constexpr const char* pumSync = "pumSync";
inline constexpr const char* bodyLevel = "bodyLevel";
inline constexpr const char* neckMute = "neckMute";
inline constexpr const char* neckSolo = "neckSolo";
inline constexpr const char* crushIn = "crushIn";
inline constexpr const char* crushOut = "crushOut";
inline constexpr const char* gritDrive = "gritDrive";
inline constexpr const char* gritColor = "gritColor";
inline constexpr const char* neckLevel = "neckLevel";
inline constexpr const char* master = "master";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* mix = "mix";
inline constexpr const char* bodyMono = "bodyMono";
inline constexpr const char* lowCut = "lowCut";
inline constexpr const char* bodyTone = "bodyTone";
inline constexpr const char* neckTone = "neckTone";

// Host order.
inline constexpr const char* all[] = {
    inputTrim, bypassSqueeze, bypassOmpf, bypassPum, bypassCrush, bypassGrit, xover, link, bodyMute, bodySolo,
    squeeze, ompf, ompfFocus, pum, pumSync, bodyLevel, neckMute, neckSolo, crushIn, crushOut,
    gritDrive, gritColor, neckLevel, master, bypass, mix, bodyMono, lowCut, bodyTone, neckTone
};
// Written by hand, not derived from the array: it matches the three rows of ten entries above. An
// ID added to or taken from the array needs this number changed with it.
inline constexpr int count = 30;
} // namespace orvel::ids
