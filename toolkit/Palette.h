/*
 * Fixes the colours used for drawing, written as 0xAARRGGBB. Each is fully opaque, so translucency
 * is applied at the point of use, as the look-and-feel does with amber.withAlpha. The nested
 * namespaces hold further shades that must be qualified.
 */
#pragma once
// House palette. Namespace-scope constants (internal linkage): every includer holds its own copy.
#include <juce_graphics/juce_graphics.h>

namespace norvask
{
const juce::Colour bg        { 0xff14171b };
const juce::Colour panel     { 0xff1e2228 };
const juce::Colour panelHi   { 0xff262b32 };
const juce::Colour display   { 0xff101317 };
// Serves as the resting outline of buttons and combo boxes and as the unlit knob track, so a
// change shows in all of them.
const juce::Colour line      { 0xff2e343c };
const juce::Colour knobFace  { 0xff232830 };
const juce::Colour text      { 0xffc9ced6 };
const juce::Colour textDim   { 0xff6d7683 };
// Marks active states: toggled buttons, menu ticks and the knob's value arc. amberDim stands in
// for it on disabled knobs and outlines a focused combo box.
const juce::Colour amber     { 0xfff0a63c };
const juce::Colour amberDim  { 0xffa97728 };
const juce::Colour red       { 0xffff4530 };
const juce::Colour curveSc   { 0xff5fa8d3 };
const juce::Colour curveMain { 0xff5a6472 };
const juce::Colour green     { 0xff57d97a };

namespace ui
{
const juce::Colour grColour { 0xffff6a45 };
const juce::Colour capTop   { 0xff39414c };
const juce::Colour capMid   { 0xff2c323b };
const juce::Colour capBot   { 0xff20252c };
const juce::Colour knobTop  { 0xff2b313a };
const juce::Colour knobMid  { 0xff242931 };
const juce::Colour knobBot  { 0xff1c2027 };
const juce::Colour rim      { 0xff0e1114 };
const juce::Colour rail     { 0xff262c34 };
} // namespace ui

namespace tokens
{
const juce::Colour wellEdge  { 0xff07080a };
const juce::Colour scaleInk  { 0xff5f6874 };
const juce::Colour handleInk { 0xffd4dae2 };
const juce::Colour levelLow  { 0xff1d7a44 };
const juce::Colour levelMid  { 0xff49bf6c };
} // namespace tokens

namespace surface
{
const juce::Colour groundHi  { 0xff191d23 };
const juce::Colour groundLo  { 0xff0b0d10 };
const juce::Colour plateTop  { 0xff252a31 };
const juce::Colour plateBot  { 0xff1b1f25 };
const juce::Colour barTop    { 0xff2a3038 };
const juce::Colour barBot    { 0xff1f2329 };
const juce::Colour titleGrey { 0xffaeb5bf };
const juce::Colour groove    { 0xff08090b };
const juce::Colour insetFill { 0xff0e1114 };
// Forms the popup menu border and the dark half of each separator.
const juce::Colour insetEdge { 0xff0a0c0f };
} // namespace surface
} // namespace norvask
