// The built VST3 binary's component state, loaded as a host loads it: dlopen, GetPluginFactory, an
// IComponent, and setState with a stream of our own. A state ends with JUCE's private-data tail (a zero,
// the private data, its size and a marker); a size that claims more than the stream holds must leave
// the bytes past the stream unread and the setting as it was.
#include <gtest/gtest.h>

// The SDK's headers do not build clean under JUCE's warning flags (JUCE quiets them the same way).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#pragma GCC diagnostic pop

#include <dlfcn.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Steinberg;
using Bytes = std::string;

namespace
{
// A host's memory stream: it knows its size, as most hosts' do, so the wrapper copies exactly that many
// bytes into a block of its own before reading them.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    explicit MemoryStream (Bytes initial = {}) : data (std::move (initial)) {}
    virtual ~MemoryStream() = default;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, IBStream_iid))
            *obj = static_cast<IBStream*> (this);
        else if (FUnknownPrivate::iidEqual (iid, ISizeableStream_iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
            return (*obj = nullptr, kNoInterface);
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; } // lives on the test's stack

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = std::min<std::size_t> ((std::size_t) std::max (numBytes, 0), data.size() - pos);
        std::memcpy (buffer, data.data() + pos, n);
        pos += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        data.replace (pos, std::min<std::size_t> ((std::size_t) numBytes, data.size() - pos),
                      static_cast<const char*> (buffer), (std::size_t) numBytes);
        pos += (std::size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) pos : (int64) data.size();
        if (base + offset < 0 || base + offset > (int64) data.size())
            return kResultFalse;
        pos = (std::size_t) (base + offset);
        if (result != nullptr)
            *result = (int64) pos;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = (int64) pos;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) data.size();
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        data.resize ((std::size_t) size);
        pos = std::min (pos, data.size());
        return kResultOk;
    }

    Bytes data;

private:
    std::size_t pos = 0;
    std::atomic<uint32> refs { 1 };
};

Bytes le (std::uint64_t v, int bytes)
{
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out += (char) ((v >> (8 * i)) & 0xff);
    return out;
}

const Bytes marker = "JUCEPrivateData";

// JUCE's XML-in-binary envelope, as the plug-in writes its own state.
Bytes envelope (const Bytes& xml) { return "VC2!" + le (xml.size() + 1, 4) + xml + '\0'; }

// A tail as JUCE writes it (no private data: the plug-in has its own bypass), with `size` as its size.
Bytes withTail (const Bytes& state, std::uint64_t size) { return state + le (0, 8) + le (size, 8) + marker; }

// A 65-byte state whose envelope claims 2 GB and whose text has no terminating zero, then a size and the
// marker, with no zero in front: 88 bytes in all.
const Bytes lyingText = "VC2!" + le (0x7f7f7f7f, 4) + R"(<PARAMS><PARAM id="mix" value="30.00000000000"/></PARAMS>)";
const std::uint64_t lyingFits = lyingText.size() + 8 + marker.size() - 31; // the largest size that fits

// The size that has the wrapper, unguarded, hand the plug-in `told` bytes of the 88.
Bytes lyingStream (std::uint64_t size) { return lyingText + le (size, 8) + marker; }
std::uint64_t telling (std::uint64_t told) { return lyingFits - told; }

std::optional<double> mixIn (const Bytes& state)
{
    const auto at = state.find (R"(id="mix" value=")");
    if (at == Bytes::npos)
        return std::nullopt;
    return std::strtod (state.c_str() + at + 16, nullptr);
}

class Vst3State : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = dlopen (ORVEL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (module, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && getFactory != nullptr);
        ASSERT_TRUE (entry (module));
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();
        if (auto* exit = module != nullptr ? reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")) : nullptr)
            exit();
    }

    void SetUp() override
    {
        ASSERT_NE (factory, nullptr);
        for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
        }
        ASSERT_NE (component, nullptr);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
    }

    void TearDown() override
    {
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Bytes state()
    {
        MemoryStream out;
        EXPECT_EQ (component->getState (&out), kResultOk);
        return out.data;
    }

    void load (const Bytes& bytes)
    {
        MemoryStream in (bytes);
        component->setState (&in);
    }

    static inline void* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
};

TEST_F (Vst3State, DamagedStreamsChangeNothing)
{
    const struct
    {
        const char* what;
        Bytes stream;
    } cases[] = {
        { "tells 4,000 bytes", lyingStream (telling (4000)) },
        { "tells 1,439,726,272 bytes", lyingStream (telling (1'439'726'272)) },
        { "size one past what fits", lyingStream (lyingFits + 1) },
        { "size 2^64 - 1", lyingStream (~std::uint64_t { 0 }) },
        // Fits: the wrapper takes all but the frame as private data, and hands over nothing.
        { "size exactly what fits", lyingStream (lyingFits) },
        // Fits: the state handed over is cut short of its end.
        { "size 0", lyingStream (0) },
        // The marker and a size, with no room for the zero in front of the private data.
        { "stream shorter than a tail", le (0, 8) + marker },
        { "stream one short of a tail", le (0, 7) + le (0, 8) + marker },
    };
    const auto before = state();
    ASSERT_EQ (mixIn (before), 100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (c.stream);
        EXPECT_EQ (state(), before);
    }
}

TEST_F (Vst3State, SavedStateLoadsWithItsTail)
{
    const auto saved = envelope (R"(<PARAMS><PARAM id="mix" value="30.0"/></PARAMS>)");
    const struct
    {
        const char* what;
        Bytes stream;
    } cases[] = {
        { "as JUCE writes it", withTail (saved, 0) },
        // Not a tail that fits: the whole stream is the state, whose envelope says where it ends.
        { "tail size one past what fits", withTail (saved, saved.size() + 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (withTail (envelope (R"(<PARAMS><PARAM id="mix" value="70.0"/></PARAMS>)"), 0));
        ASSERT_EQ (mixIn (state()), 70.0);
        load (c.stream);
        EXPECT_EQ (mixIn (state()), 30.0);
    }
}

TEST_F (Vst3State, OwnSaveLoadsBack)
{
    load (withTail (envelope (R"(<PARAMS><PARAM id="mix" value="42.5"/></PARAMS>)"), 0));
    const auto saved = state();
    ASSERT_EQ (mixIn (saved), 42.5);
    ASSERT_GT (saved.size(), marker.size());
    EXPECT_EQ (saved.substr (saved.size() - marker.size()), marker);
    load (withTail (envelope (R"(<PARAMS><PARAM id="mix" value="70.0"/></PARAMS>)"), 0));
    load (saved);
    EXPECT_EQ (state(), saved);
}
} // namespace
