/*
 * Tags the Metal layer behind a component's window as sRGB, messaging the Objective-C runtime from
 * plain C++. declare() runs at construction and again on each peer change, because a new window
 * can bring a new layer. It can be repeated freely and returns early when a link in the chain is
 * absent.
 */
#include "SRGBLayer.h"

#if JUCE_MAC
 #include <CoreGraphics/CoreGraphics.h>
 #include <objc/message.h>
 #include <objc/runtime.h>
#endif

namespace norvask
{
SRGBLayer::SRGBLayer (juce::Component& toWatch)
    : juce::ComponentMovementWatcher (&toWatch)
{
    declare();
}

SRGBLayer::~SRGBLayer() = default;

void SRGBLayer::declare()
{
    auto* watched = getComponent();
    if (watched == nullptr)
        return;

    auto* peer = watched->getPeer();
    if (peer == nullptr)
        return;

   #if JUCE_MAC
    auto* view = (id) peer->getNativeHandle();
    if (view == nil)
        return;

    using SendId = id (*) (id, SEL);
    // objc_msgSend has to be called through a pointer with the method's exact signature, hence a
    // cast for each message.
    auto layer = reinterpret_cast<SendId> (objc_msgSend) (view, sel_registerName ("layer"));
    auto* metalClass = objc_getClass ("CAMetalLayer");
    if (layer == nil || metalClass == nil)
        return;

    using SendIsKind = BOOL (*) (id, SEL, Class);
    if (! reinterpret_cast<SendIsKind> (objc_msgSend) (layer, sel_registerName ("isKindOfClass:"), metalClass))
        return;

    if (auto space = CGColorSpaceCreateWithName (kCGColorSpaceSRGB))
    {
        using SendSpace = void (*) (id, SEL, CGColorSpaceRef);
        reinterpret_cast<SendSpace> (objc_msgSend) (layer, sel_registerName ("setColorspace:"), space);
        // Balances the Create call above, which returned an owned reference.
        CGColorSpaceRelease (space);
    }
   #endif
}

void SRGBLayer::componentMovedOrResized (bool, bool) {}

void SRGBLayer::componentPeerChanged() { declare(); }

void SRGBLayer::componentVisibilityChanged() {}
} // namespace norvask
