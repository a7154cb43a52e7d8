// The device DTM's life cycle as the frame drives it: IDtm and IDtm2 by state, the cycle from a
// new data set through online and back to release, the FDT versions, the user level, the
// language, and the data-set lock.
#include "dtm_life_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

using vkq::test::dtm_life;

namespace {

std::vector<std::string> entries_from(const std::vector<std::string>& all, size_t first)
{
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
}

bool contains(const std::vector<std::string>& all, const std::string& entry)
{
    return std::find(all.begin(), all.end(), entry) != all.end();
}

const char16_t kFrameVersionFormat[] =
    u"<FDT xmlns:fdtvers=\"x-schema:FDTFrameVersionSchema.xml\"><FrameVersion><fdtvers:FDTVersion major=\"%d\" "
    u"minor=\"%d\" release=\"%d\"/></FrameVersion></FDT>";

CComBSTR frame_version(int major, int minor, int release)
{
    platform::unique_bstr text;
    EXPECT_EQ(FormatBstr(text.put(), kFrameVersionFormat, major, minor, release), S_OK);
    return CComBSTR(text.get());
}

}  // namespace

// Fails if a method accepts a state its table does not allow, leaves its result TRUE on a
// refusal, or answers a null result pointer with another code than its own.
TEST_F(dtm_life, EveryLifeCycleMethodRefusesOtherStatesAndNullResults)
{
    CComPtr<IDtm> life = as<IDtm>();
    CComPtr<IDtm2> life2 = as<IDtm2>();
    CComBSTR tag(u"DTM1");
    CComBSTR document(u"<FDT/>");
    IUnknown* callback = frame->GetControllingUnknown();
    struct row {
        const char* name;
        std::function<HRESULT(VARIANT_BOOL*)> call;
        HRESULT nullResult;
        std::set<LONG> allowed;  // empty: any state
    };
    const row rows[] = {
        {"Environment", [&](VARIANT_BOOL* r) { return life->Environment(tag, callback, r); }, E_INVALIDARG, {4, 5}},
        {"Environment2", [&](VARIANT_BOOL* r) { return life2->Environment2(tag, callback, document, r); }, E_INVALIDARG,
         {4, 5}},
        {"InitNew", [&](VARIANT_BOOL* r) { return life->InitNew(document, r); }, E_POINTER, {6}},
        {"Config", [&](VARIANT_BOOL* r) { return life->Config(document, r); }, E_INVALIDARG, {7}},
        {"SetCommunication", [&](VARIANT_BOOL* r) { return life->SetCommunication(nullptr, r); }, E_INVALIDARG, {8}},
        {"PrepareToRelease", [&](VARIANT_BOOL* r) { return life->PrepareToRelease(r); }, E_INVALIDARG, {2, 6, 8}},
        {"PrepareToReleaseCommunication", [&](VARIANT_BOOL* r) { return life->PrepareToReleaseCommunication(r); },
         E_INVALIDARG, {9, 10, 11, 12}},
        {"ReleaseCommunication", [&](VARIANT_BOOL* r) { return life->ReleaseCommunication(r); }, E_POINTER, {9}},
        {"PrepareToDelete", [&](VARIANT_BOOL* r) { return life->PrepareToDelete(r); }, E_POINTER, {8}},
        {"SetLanguage", [&](VARIANT_BOOL* r) { return life->SetLanguage(0x407, r); }, E_POINTER,
         {7, 8, 9, 10, 11, 12}},
        {"PrivateDialogEnabled", [&](VARIANT_BOOL* r) { return life->PrivateDialogEnabled(VARIANT_TRUE, r); },
         E_INVALIDARG, {8, 9, 10, 11, 12}},
        {"SetSystemGuiLabel", [&](VARIANT_BOOL* r) { return life2->SetSystemGuiLabel(nullptr, r); }, E_INVALIDARG, {}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.call(nullptr), r.nullResult) << r.name;
        if (r.allowed.empty())
            continue;
        for (LONG s = 1; s <= 12; ++s) {
            if (r.allowed.count(s))
                continue;
            dtm().SetState(s);
            VARIANT_BOOL result = VARIANT_TRUE;
            EXPECT_EQ(r.call(&result), S_FALSE) << r.name << " in state " << s;
            EXPECT_EQ(result, VARIANT_FALSE) << r.name << " in state " << s;
            EXPECT_EQ(state(), s) << r.name << " changed the state";
        }
    }
    // The null arguments that are refused like a null result.
    dtm().SetState(DtmStateNewDataSet);
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(life->Environment(nullptr, callback, &result), E_INVALIDARG);
    EXPECT_EQ(life->Environment(tag, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(life2->Environment2(tag, callback, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(result, VARIANT_FALSE);
    CComBSTR label(u"<FDT/>");
    EXPECT_EQ(life2->SetSystemGuiLabel(label, nullptr), E_INVALIDARG);
    CComPtr<IkoFdtBaseDTM> base = as<IkoFdtBaseDTM>();
    EXPECT_EQ(base->GetState(nullptr), E_INVALIDARG);
    EXPECT_EQ(base->GetLanguage(nullptr), E_INVALIDARG);
}

// Fails if a step of the cycle misses its state, the frame hears of going offline before the DTM
// is back in state 9, or release leaves the DTM thread running.
TEST_F(dtm_life, TheCycleRunsFromANewDataSetThroughOnlineToRelease)
{
    to_environment();
    EXPECT_TRUE(dtm().ThreadManager().IsDtmThreadRunning());
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    // The fake channels refuse the reset: going online falls back to 9.
    EXPECT_EQ(state(), DtmStateCommunicationSet);

    // A channel reports the DTM online from its own thread.
    std::thread channel([&] { as<IkoFdtBaseDTM>()->SetState(DtmStateOnline); });
    channel.join();
    EXPECT_EQ(state(), DtmStateOnline);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnOnlineStateChanged", 1));

    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnCommunicationReleasePrepared", 1));
    EXPECT_EQ(state(), DtmStateCommunicationSet);
    ASSERT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStateConfigured);
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToRelease);
    EXPECT_FALSE(dtm().ThreadManager().IsDtmThreadRunning());

    // Every state in its order, as the controls heard them.
    EXPECT_EQ(outer->states.entries(), (std::vector<std::string>{"1", "4", "6", "7", "8", "9", "10", "9", "12", "11", "9",
                                                                 "8", "3"}));
    std::vector<std::string> notices;
    for (const auto& call : frame->Calls())
        if (call.qualified() == "IFrameDtmEvents::OnOnlineStateChanged" ||
            call.qualified() == "IFrameDtmEvents::OnCommunicationReleasePrepared" ||
            call.qualified() == "IFrameDtmEvents::OnReleasePrepared")
            notices.push_back(call.name + (call.arguments.size() > 1 ? " " + call.arguments[1] : ""));
    EXPECT_EQ(notices, (std::vector<std::string>{"OnOnlineStateChanged TRUE", "OnOnlineStateChanged FALSE",
                                                 "OnCommunicationReleasePrepared", "OnReleasePrepared"}));
    EXPECT_EQ(count_calls("IFrameStateEvents::OnStateChanged"), 0u);
}

// Fails if a go-online job that outlasts its waiter signals an event that is not its own once the
// waiter has closed its handle.
TEST_F(dtm_life, AGoOnlineEventClosedAfterItsTimeOutIsSignalledHarmlessly)
{
    platform::unique_handle gate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    outer->reset_gate = gate.get();
    to_environment();
    to_configured();
    vkq::test::scoped_value<DWORD> shorter(dtm().m_goOnlineTimeout, 50);
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    EXPECT_EQ(state(), DtmStateGoingOnline);  // the job still waits in the channels' reset
    platform::unique_handle later(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetEvent(gate.get());
    drain_dtm_thread();
    EXPECT_EQ(state(), DtmStateCommunicationSet);
    EXPECT_EQ(WaitForSingleObject(later.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    outer->reset_gate = nullptr;
}

// Fails if a DTM thread that cannot start still lets the environment succeed, or its failure
// goes unreported.
TEST_F(dtm_life, ADtmThreadThatFailsToStartFailsTheEnvironment)
{
    dtm().ThreadManager().m_startWait = [](HANDLE) -> BOOL { return FALSE; };
    dtm().SetState(DtmStateNewDataSet);
    const auto step = vkq::frame::DriveEnvironment(unknown(), frame->GetControllingUnknown(), u"DTM1", false);
    EXPECT_EQ(step.hr, S_FALSE);
    EXPECT_EQ(step.ok, VARIANT_FALSE);
    EXPECT_EQ(state(), DtmStateNewDataSet);
    const auto traces = dtm().ThreadManager().PendingTraces();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(platform::to_utf8(traces.back()), "The DTM thread could not be started.");
}

// Fails if a frame version is taken that is not 1.2.0 or 1.2.1, the 1.2.1 flag does not follow
// the release, or the channels are not told of a 1.2.1 frame.
TEST_F(dtm_life, Environment2TakesFdt120And121Only)
{
    struct row {
        int major, minor, release;
        HRESULT hr;
        bool fdt121;
    };
    const row rows[] = {{1, 2, 1, S_OK, true}, {1, 2, 0, S_OK, false}, {1, 1, 0, S_FALSE, false},
                        {2, 0, 0, S_FALSE, false}, {1, 2, 2, S_FALSE, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.release));
        dtm().ThreadManager().StopDtmThread();
        dtm().SetFdt121(false);
        dtm().SetState(DtmStateNewDataSet);
        const size_t before = outer->channels.entries().size();
        CComBSTR tag(u"DTM1");
        CComBSTR version = frame_version(r.major, r.minor, r.release);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(as<IDtm2>()->Environment2(tag, frame->GetControllingUnknown(), version, &ok), r.hr);
        EXPECT_EQ(ok, r.hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(dtm().IsFdt121(), r.fdt121);
        EXPECT_EQ(state(), r.hr == S_OK ? DtmStateEnvironmentSet : DtmStateNewDataSet);
        EXPECT_EQ(contains(entries_from(outer->channels.entries(), before),
                           "FireChannelEvent VT_I4 10006 VT_I4 1"),
                  r.fdt121);
    }
}

// Fails if an FDT 1.2.1 frame misses a state document between 9 and 12 or still gets the online
// notice, or a 1.2.0 frame gets documents.
TEST_F(dtm_life, AnFdt121FrameLearnsStateChangesFromStateDocuments)
{
    for (bool fdt121 : {true, false}) {
        SCOPED_TRACE(fdt121 ? "1.2.1" : "1.2.0");
        dtm().ThreadManager().StopDtmThread();
        frame->ClearCalls();
        dtm().SetState(DtmStateNewDataSet);
        if (fdt121) {
            to_environment(true);
        } else {
            CComBSTR tag(u"DTM1");
            CComBSTR version = frame_version(1, 2, 0);
            VARIANT_BOOL ok = VARIANT_FALSE;
            ASSERT_EQ(as<IDtm2>()->Environment2(tag, frame->GetControllingUnknown(), version, &ok), S_OK);
        }
        dtm().SetState(DtmStateConfigured);
        dtm().SetState(DtmStateCommunicationSet);  // 8 has no text: no document
        dtm().SetState(DtmStateGoingOnline);
        std::thread channel([&] { as<IkoFdtBaseDTM>()->SetState(DtmStateOnline); });
        channel.join();
        drain_dtm_thread();
        const auto documents = frame->CallsOf("IFrameStateEvents::OnStateChanged");
        if (fdt121) {
            ASSERT_EQ(documents.size(), 2u);
            EXPECT_EQ(documents[0].arguments[0], "DTM1");
            EXPECT_EQ(documents[0].arguments[1],
                      "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMStateSchema.xml\" "
                      "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n<DtmStateTransition><PreviousState "
                      "fdt:dtmStateMachine=\"communicationSet\" />\n<CurrentState fdt:dtmStateMachine=\"goingOnline\" "
                      "/>\n</DtmStateTransition>\n</FDT>");
            EXPECT_NE(documents[1].arguments[1].find("PreviousState fdt:dtmStateMachine=\"goingOnline\""),
                      std::string::npos);
            EXPECT_NE(documents[1].arguments[1].find("CurrentState fdt:dtmStateMachine=\"online\""), std::string::npos);
            EXPECT_EQ(count_calls("IFrameDtmEvents::OnOnlineStateChanged"), 0u);
        } else {
            EXPECT_TRUE(documents.empty());
            EXPECT_EQ(count_calls("IFrameDtmEvents::OnOnlineStateChanged"), 1u);
        }
    }
}

// Fails if a state document whose worker cannot reach the frame keeps the DTM waiting out its
// time-out: the worker's end signals the shared event.
TEST_F(dtm_life, AStateDocumentWorkerThatFailsDoesNotHoldTheStateChange)
{
    to_environment(true);
    frame->SetOffered(vkq::frame::fi_state_events, false);
    const DWORD start = GetTickCount();
    dtm().SetState(DtmStateCommunicationSet);
    dtm().SetState(DtmStateGoingOnline);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(count_calls("IFrameStateEvents::OnStateChanged"), 0u);
}

// Fails if a user-level word sets another level, an unknown word changes the level, a writable
// flag survives a level below the parameter's own, or Config leaves a stale invalid flag.
TEST_F(dtm_life, ConfigTakesTheUserLevelAndValidatesEveryParameter)
{
    struct row {
        const char16_t* word;
        ULONG level;
    };
    const row rows[] = {{u"observer", 1}, {u"operator", 2}, {u"maintenance", 4}, {u"planningEngineer", 8},
                        {u"administrator", 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(platform::to_utf8(r.word));
        dtm().SetState(DtmStateInitialized);
        platform::unique_variant word;
        word.vt = VT_BSTR;
        word.bstrVal = SysAllocString(r.word);
        const size_t before = outer->controls.entries().size();
        ASSERT_EQ(dtm().SetUserLevel(*word.get()), S_OK);
        EXPECT_EQ(dtm().GetUserLevel(), r.level);
        EXPECT_TRUE(contains(entries_from(outer->controls.entries(), before),
                             "FireActiveXEvent VT_I4 9988 VT_UI4 " + std::to_string(r.level)));
        ULONG count = 0;
        ASSERT_EQ(dtm().GetParInfoCount(&count), S_OK);
        for (ULONG i = 0; i < count; ++i) {
            ParInfo record;
            ASSERT_EQ(dtm().GetParInfoByIndex(static_cast<LONG>(i), &record), S_OK);
            if (r.level < record.userLevel) {
                EXPECT_EQ(record.flags & PF_EDITABLE, 0u) << "parameter " << record.id;
            }
        }
    }
    platform::unique_variant number;
    number.vt = VT_I4;
    EXPECT_EQ(dtm().SetUserLevel(*number.get()), E_INVALIDARG);

    // Config: a valid parameter marked invalid is cleared, an invalid one marked.
    to_environment();
    ASSERT_TRUE(vkq::frame::DriveInitNew(unknown()).succeeded());
    ParInfo tag;
    ASSERT_EQ(dtm().GetParInfo(1, &tag), S_OK);
    ASSERT_EQ(dtm().SetParameterFlags(1, tag.flags | PF_INVALID), S_OK);
    const auto config = vkq::frame::DriveConfig(unknown(), u"operator");
    ASSERT_TRUE(config.succeeded()) << std::hex << config.hr;
    ASSERT_EQ(dtm().GetParInfo(1, &tag), S_OK);
    EXPECT_EQ(tag.flags & PF_INVALID, 0u);
    EXPECT_EQ(dtm().GetUserLevel(), 2u);
    EXPECT_EQ(state(), DtmStateConfigured);
}

// Fails if the current language raises an event, or a language the translation lacks is taken
// instead of English.
TEST_F(dtm_life, SetLanguageFallsBackToEnglish)
{
    to_environment();
    to_configured();
    // The state messages of InitNew and Config reach the controls through workers: count from
    // after them.
    ASSERT_TRUE(wait_controls({"FireActiveXEvent VT_UI4 10003 VT_UI4 64", "FireActiveXEvent VT_UI4 10003 VT_UI4 65"}));
    VARIANT_BOOL ok = VARIANT_FALSE;
    size_t before = outer->controls.entries().size();
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x409, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(outer->controls.entries().size(), before);

    // The DTM's translation (none in this registry) has English only.
    ok = VARIANT_TRUE;
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x407, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    LCID lcid = 0;
    ASSERT_EQ(dtm().GetLanguage(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_TRUE(contains(entries_from(outer->controls.entries(), before), "FireActiveXEvent VT_UI4 9984 VT_UI4 1033"));
}

// Fails if the private-dialog flag or the system GUI label does not reach where it belongs.
TEST_F(dtm_life, PrivateDialogAndSystemGuiLabel)
{
    to_environment();
    to_configured();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrivateDialogEnabled(5, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(dtm().IsPrivateDialogEnabled());
    EXPECT_TRUE(contains(outer->controls.entries(), "FireActiveXEvent VT_I4 9998 VT_BOOL TRUE"));
    EXPECT_TRUE(contains(outer->channels.entries(), "FireChannelEvent VT_I4 9998 VT_BOOL TRUE"));

    struct row {
        const char16_t* document;
        HRESULT hr;
        const char* label;  // parameter 2 afterwards
    };
    const row rows[] = {
        {u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><SystemGuiLabel fdt:systemGuiLabel=\"Valve island 7\"/></FDT>",
         S_OK, "Valve island 7"},
        {u"<FDT><Other/></FDT>", S_OK, "Valve island 7"},
        {u"<FDT", S_FALSE, "Valve island 7"},
    };
    for (const row& r : rows) {
        CComBSTR label(r.document);
        ok = VARIANT_TRUE;
        EXPECT_EQ(as<IDtm2>()->SetSystemGuiLabel(label, &ok), r.hr) << platform::to_utf8(r.document);
        EXPECT_EQ(ok, r.hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        platform::unique_variant value;
        ASSERT_EQ(dtm().GetParameterValue(CFdtVariant(2UL), value.get()), S_OK);
        EXPECT_EQ(vkq::test::describe(*value.get()), std::string("VT_BSTR ") + r.label);
    }
}

// Fails if a second counted lock asks the frame again, a release without holder changes
// anything, the lock is returned while a holder is left, a lock held elsewhere is asked for, or
// a refused unlock is not reported.
TEST_F(dtm_life, TheDataSetLockIsCountedAndAskedForOnce)
{
    EXPECT_EQ(dtm().LockDataSet(true), E_POINTER);  // no frame yet
    to_environment();
    to_configured();
    frame->ClearCalls();
    EXPECT_EQ(dtm().ReleaseDataSetLock(), E_UNEXPECTED);
    ASSERT_EQ(dtm().LockDataSet(true), S_OK);
    ASSERT_EQ(dtm().LockDataSet(true), S_OK);
    EXPECT_TRUE(dtm().IsDataSetLocked());
    EXPECT_EQ(count_calls("IFrameContainerCallback::LockDataSet"), 1u);
    EXPECT_EQ(dtm().ReleaseDataSetLock(), S_OK);
    EXPECT_EQ(count_calls("IFrameContainerCallback::UnlockDataSet"), 0u);
    EXPECT_EQ(dtm().ReleaseDataSetLock(), S_OK);
    EXPECT_EQ(count_calls("IFrameContainerCallback::UnlockDataSet"), 1u);
    EXPECT_FALSE(dtm().IsDataSetLocked());
    EXPECT_EQ(dtm().ReleaseDataSetLock(), E_UNEXPECTED);

    // Locked elsewhere: no frame lock until it is unlocked again.
    frame->ClearCalls();
    ASSERT_EQ(vkq::frame::SendLockDataSet(unknown(), u"DTM1"), S_OK);
    EXPECT_TRUE(contains(outer->controls.entries(), "FireActiveXEvent VT_UI4 9993 VT_BOOL FALSE"));
    ASSERT_EQ(dtm().LockDataSet(true), S_OK);
    EXPECT_EQ(count_calls("IFrameContainerCallback::LockDataSet"), 0u);
    EXPECT_FALSE(dtm().IsDataSetLocked());
    EXPECT_TRUE(vkq::frame::SendUnlockDataSet(unknown(), u"DTM1").succeeded());
    ASSERT_EQ(dtm().LockDataSet(true), S_OK);
    EXPECT_EQ(count_calls("IFrameContainerCallback::LockDataSet"), 1u);
    EXPECT_TRUE(dtm().IsDataSetLocked());

    // A refused unlock: the toolkit's text to the frame, E_FAIL, the lock counts as returned.
    frame->Script([](vkq::frame::frame_script& s) { s.unlockGranted = VARIANT_FALSE; });
    EXPECT_EQ(dtm().ReleaseDataSetLock(), S_OK);  // the count was 2
    EXPECT_EQ(dtm().ReleaseDataSetLock(), E_FAIL);
    EXPECT_FALSE(dtm().IsDataSetLocked());
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnErrorMessage", 1));
    const auto message = frame->CallsOf("IFrameDtmEvents::OnErrorMessage");
    EXPECT_EQ(message[0].arguments, (std::vector<std::string>{"DTM1", "UnlockDataSet failed. Please clean up the database!"}));
}

namespace {

// A translation folder of its own: the English main file of the fixture, without German.
class dtm_life_english : public dtm_life {
protected:
    std::string translation_folder() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("vkq_english_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(m_folder);
        std::filesystem::copy_file(vkq::test::fixture_path("translation/full/VKQ_UDP_Translation.xml"),
                                   m_folder / "VKQ_UDP_Translation.xml",
                                   std::filesystem::copy_options::overwrite_existing);
        return m_folder.string();
    }
    void TearDown() override
    {
        dtm_life::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::filesystem::path m_folder;
};

class dtm_life_german : public dtm_life {
protected:
    std::string translation_folder() override { return vkq::test::fixture_path("translation/full"); }
};

}  // namespace

// Fails if a language the translation lacks is taken, or English is not taken in its place.
TEST_F(dtm_life_english, SetLanguageWithoutGermanTakesEnglish)
{
    to_environment();
    to_configured();
    const size_t before = outer->controls.entries().size();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x407, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    LCID lcid = 0;
    ASSERT_EQ(dtm().GetLanguage(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_TRUE(contains(entries_from(outer->controls.entries(), before), "FireActiveXEvent VT_UI4 9984 VT_UI4 1033"));
}

// Fails if a language the translation has is refused or not announced.
TEST_F(dtm_life_german, SetLanguageTakesALanguageOfTheTranslation)
{
    to_environment();
    to_configured();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x407, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    LCID lcid = 0;
    ASSERT_EQ(dtm().GetLanguage(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x407u);
    EXPECT_TRUE(contains(outer->channels.entries(), "FireChannelEvent VT_UI4 9984 VT_UI4 1031"));
    // In state 6 only an FDT 1.2.1 frame may set the language.
    dtm().SetState(DtmStateEnvironmentSet);
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x409, &ok), S_FALSE);
    dtm().SetFdt121(true);
    EXPECT_EQ(as<IDtm>()->SetLanguage(0x409, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

// Fails if an FDT 1.2.1 frame's information document lacks the schema paths although the schema
// folder exists beside the library, or has them without it.
TEST_F(dtm_life, AnFdt121InformationDocumentHasSchemaPathsExactlyWhenTheFolderExists)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vkq_module_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    platform::set_module_path_for_test((folder / "libvkq_udp_dtm.so").string());
    to_environment(true);
    auto paths = [&] {
        platform::unique_bstr information;
        EXPECT_EQ(as<IDtmInformation>()->GetInformation(information.put()), S_OK);
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        EXPECT_EQ(dtm().LoadXMLDocument(information.get(), &document, &loaded), S_OK);
        CComBSTR release(u"FDT/DtmInfo/FDTVersion/@release");
        platform::unique_bstr text;
        EXPECT_EQ(GetNodeText(text.put(), document, release.m_str), S_OK);
        EXPECT_EQ(platform::to_utf8(platform::bstr_view(text.get())), "1");
        CComBSTR schemaPaths(u"FDT/DtmInfo/DtmSchemaPaths");
        return NodeExists(document, schemaPaths.m_str) != FALSE;
    };
    EXPECT_FALSE(paths());
    std::filesystem::create_directories(folder / "FDT XML Schemas");
    EXPECT_TRUE(paths());
    platform::set_module_path_for_test("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Fails if Config leaves an invalid value unmarked.
TEST_F(dtm_life, ConfigMarksAnInvalidValue)
{
    to_environment();
    ASSERT_TRUE(vkq::frame::DriveInitNew(unknown()).succeeded());
    ParInfo status;
    ASSERT_EQ(dtm().GetParInfo(1008, &status), S_OK);
    platform::unique_variant seven;
    seven.vt = VT_I4;
    seven.lVal = 7;  // no module status has the code 7
    ASSERT_EQ(VariantChangeType(&status.value, seven.get(), 0, status.varType), S_OK);
    ASSERT_EQ(dtm().SetParInfoFields(1008, PIF_VALUE, status), S_OK);
    ASSERT_TRUE(vkq::frame::DriveConfig(unknown(), u"planningEngineer").succeeded());
    ASSERT_EQ(dtm().GetParInfo(1008, &status), S_OK);
    EXPECT_NE(status.flags & PF_INVALID, 0u);
}

// Fails (under ThreadSanitizer) if the state, the lock count or the refresh lists are shared
// between threads without being atomic or locked.
TEST_F(dtm_life, StateLockAndRefreshListsAreSafeAcrossThreads)
{
    to_environment();
    to_configured();
    std::atomic<bool> stop{false};
    std::thread channel([&] {
        CComPtr<IkoFdtBaseDTM> base = as<IkoFdtBaseDTM>();
        for (int i = 0; i < 50; ++i)
            base->SetState(i % 2 ? DtmStateOnline : DtmStateConfigured);
    });
    std::thread control([&] {
        CComBSTR name(u"ConfigAx");
        for (int i = 0; i < 50; ++i) {
            std::vector<SParamUpdateInfo> list = {{5, static_cast<ULONG>(100 + i)}};
            dtm().UpdateRefreshTimers(name, list);
            dtm().LockDataSet(true);
            dtm().ReleaseDataSetLock();
        }
    });
    for (int i = 0; i < 50; ++i) {
        LONG s = 0;
        dtm().GetState(&s);
        EXPECT_TRUE(s == DtmStateOnline || s == DtmStateConfigured);
        dtm().LockDataSet(true);
        dtm().ReleaseDataSetLock();
        CComBSTR name(u"ConfigAx");
        dtm().GetRefreshList(name);
    }
    channel.join();
    control.join();
    EXPECT_EQ(dtm().GetDataSetLockCount(), 0);
    drain_dtm_thread();
}

// Fails if channels that refuse to be released still let the DTM leave online or give up its
// communication, or the frame is told the communication is ready for release.
TEST_F(dtm_life, ChannelsThatRefuseKeepTheCommunication)
{
    to_environment();
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    outer->can_release = false;
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(state(), DtmStateCommunicationSet);

    std::thread channel([&] { as<IkoFdtBaseDTM>()->SetState(DtmStateOnline); });
    channel.join();
    ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    drain_dtm_thread();  // the release notice waits for state 9 in vain (5 s)
    EXPECT_EQ(state(), DtmStateOnline);
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnCommunicationReleasePrepared"), 0u);
}

// Fails if a state's message does not reach the controls through the DTM thread and a worker,
// or the DTM cannot be released after PrepareToDelete or straight from state 6.
TEST_F(dtm_life, StateMessagesReachTheControlsAndReleaseFollowsDeleteOrEnvironment)
{
    to_environment();
    to_configured();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToDelete(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToDelete);
    drain_dtm_thread();
    const std::vector<std::string> messages = {"FireActiveXEvent VT_UI4 10003 VT_UI4 64",
                                               "FireActiveXEvent VT_UI4 10003 VT_UI4 65",
                                               "FireActiveXEvent VT_UI4 10003 VT_UI4 68"};
    for (int i = 0; i < 2000; ++i) {
        const auto entries = outer->controls.entries();
        if (std::all_of(messages.begin(), messages.end(), [&](const std::string& m) { return contains(entries, m); }))
            break;
        Sleep(5);
    }
    for (const std::string& m : messages)
        EXPECT_TRUE(contains(outer->controls.entries(), m)) << m;
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToRelease);
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnReleasePrepared"), 1u);
    EXPECT_FALSE(dtm().ThreadManager().IsDtmThreadRunning());
}

TEST_F(dtm_life, ADtmAwaitingItsDeviceTypeCanBeReleased)
{
    to_environment();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToRelease);
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnReleasePrepared"), 1u);
    EXPECT_FALSE(dtm().ThreadManager().IsDtmThreadRunning());
}

namespace {

// The frame stand-in with a state-events interface of its own that waits at a gate before it
// answers; every other interface is the stand-in's.
class gated_frame final : public vkq::test::counted_dispatch<gated_frame, IFrameContainerCallback, IFrameStateEvents> {
public:
    using interfaces = platform::interface_table<gated_frame, platform::entry<IFrameContainerCallback>,
                                                 platform::entry<IFrameStateEvents>, platform::entry_agile>;
    explicit gated_frame(IUnknown* standIn) : m_standIn(standIn), m_container(standIn) {}
    HRESULT before_table(REFIID riid, void** ppv)
    {
        if (riid == IID_IUnknown || riid == IID_IFrameContainerCallback || riid == IID_IFrameStateEvents ||
            riid == IID_IAgileObject)
            return S_FALSE;
        return m_standIn->QueryInterface(riid, ppv);
    }
    IUnknown* GetControllingUnknown() { return static_cast<IFrameContainerCallback*>(this); }
    HRESULT DataModified(BSTR tag, VARIANT_BOOL* ok) override { return m_container->DataModified(tag, ok); }
    HRESULT LockDataSet(BSTR tag, VARIANT_BOOL* ok) override { return m_container->LockDataSet(tag, ok); }
    HRESULT UnlockDataSet(BSTR tag, VARIANT_BOOL* ok) override { return m_container->UnlockDataSet(tag, ok); }
    HRESULT GetSchemaPath(BSTR* path) override { return m_container->GetSchemaPath(path); }
    HRESULT OnStateChanged(BSTR, BSTR) override
    {
        WaitForSingleObject(gate.get(), vkq::test::message_bound_ms);
        ++documents;
        return S_OK;
    }

    platform::unique_handle gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> documents{0};

private:
    CComPtr<IUnknown> m_standIn;
    CComQIPtr<IFrameContainerCallback> m_container;
};

}  // namespace

// Fails if a state document that outlasts its waiter signals an event that is not its own, or
// touches what the waiter let go.
TEST_F(dtm_life, AStateDocumentThatOutlastsItsWaitIsSignalledHarmlessly)
{
    gated_frame* gated = vkq::test::make_fake<gated_frame>(frame->GetControllingUnknown());
    dtm().SetState(DtmStateNewDataSet);
    CComBSTR tag(u"DTM1");
    CComBSTR version(u"<FDT xmlns:fdtvers=\"x-schema:FDTFrameVersionSchema.xml\"><FrameVersion><fdtvers:FDTVersion "
                     u"major=\"1\" minor=\"2\" release=\"1\"/></FrameVersion></FDT>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm2>()->Environment2(tag, gated->GetControllingUnknown(), version, &ok), S_OK);
    vkq::test::scoped_value<DWORD> shorter(dtm().m_stateDocumentTimeout, 50);
    dtm().SetState(DtmStateCommunicationSet);
    dtm().SetState(DtmStateGoingOnline);  // gives up on the document after 50 ms
    EXPECT_EQ(gated->documents.load(), 0);
    platform::unique_handle later(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetEvent(gated->gate.get());
    for (int i = 0; i < 2000 && RunningWorkerCount() != 0; ++i)
        Sleep(5);
    EXPECT_EQ(gated->documents.load(), 1);
    EXPECT_EQ(WaitForSingleObject(later.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The DTM keeps the frame until it goes (the fixture's teardown).
    gated->Release();
}
