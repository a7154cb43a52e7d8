// The terminal's DTM with its own channel container making real HART channels: the statically
// linked test registers the channel class in the class table, as the library's object map does.
#pragma once

#include "dtm_life_fixture.h"

#include "HARTCommChannel.h"
#include "dtm/koFdtChannelCollection.h"

#include <gtest/gtest.h>

namespace vkq::test {

class real_channel_life : public dtm_life {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        m_channelClass.reset(platform::register_class(CLSID_HARTCommChannel, [](IUnknown* outerUnknown, REFIID riid, void** ppv) {
            return CHARTCommChannel::_CreatorClass::CreateInstance(outerUnknown, riid, ppv);
        }));
        dtm_life::SetUp();
        outer->own_channels = false;
    }
    void TearDown() override
    {
        dtm_life::TearDown();
        m_channelClass.reset();
    }

private:
    CkoFdtChannelClassRegistration m_classes;
    platform::unique_class_registration m_channelClass;
};

}  // namespace vkq::test
