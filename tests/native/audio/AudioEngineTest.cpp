// engine::AudioEngine with its OpenAL back end on the null device: ids and
// limits, profiles, volumes, states, the enable switch, finish and preload
// callbacks (and what they may do), the decode pool and `end`.
#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "AudioTestSupport.h"
#include "audio/AudioEngine.h"
#include "audio/AudioEngineImpl.h"
#include "base/Scheduler.h"
#include "platform/FileUtils.h"

using namespace audiotest;
using engine::AudioEngine;
using engine::AudioProfile;
using State = engine::AudioEngine::InstanceState;

namespace {

const bool kNullBackEnd = (useNullBackEnd(), true);

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::AudioEngineImpl::setSchedulerSource([s = scheduler] { return s; });
        shortSound = dir.path("short.wav"); // 0.1 s
        longSound = dir.path("long.wav");   // 2 s
        ASSERT_TRUE(writeWav(shortSound, 1, 22050, 2205));
        ASSERT_TRUE(writeWav(longSound, 2, 22050, 44100));
    }

    void TearDown() override
    {
        AudioEngine::end();
        AudioEngine::setEnabled(true);
        AudioEngine::setMaxAudioInstance(AudioEngine::kMaxInstances);
        engine::AudioEngineImpl::setSchedulerSource(nullptr);
    }

    // Runs the main thread's scheduler (real time) until done() or timeout
    // (by default the tests' deadline for an event that must come).
    bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds = 240.0)
    {
        auto last = std::chrono::steady_clock::now();
        return waitFor(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                scheduler->advance(std::chrono::duration<float>(now - last).count());
                last = now;
                return done();
            },
            timeoutSeconds);
    }
    void pumpFor(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        pumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
    }
    bool waitPlaying(int id)
    {
        return pumpUntil([&] { return AudioEngine::getState(id) == static_cast<int>(State::PLAYING); });
    }

    std::shared_ptr<engine::Scheduler> scheduler = std::make_shared<engine::Scheduler>();
    ScratchDir dir;
    std::string shortSound, longSound;
};

} // namespace

// Ids count from 0 per back end; refusals use none; the instance limit
// refuses with its message; `end` starts the ids again and makes a fresh
// default profile.
TEST_F(AudioEngineTest, IdsAndTheInstanceLimit)
{
    EXPECT_EQ(AudioEngine::play2d(longSound), 0);
    EXPECT_EQ(AudioEngine::play2d(dir.path("missing.wav")), -1);
    EXPECT_EQ(AudioEngine::play2d(longSound), 1);

    for (int bad : {0, 25, -1})
        EXPECT_FALSE(AudioEngine::setMaxAudioInstance(bad)) << bad;
    EXPECT_EQ(AudioEngine::getMaxAudioInstance(), 24);
    for (int id = 2; id < 24; ++id)
        ASSERT_EQ(AudioEngine::play2d(longSound), id);
    std::string log = captureStdout([&] { EXPECT_EQ(AudioEngine::play2d(longSound), -1); });
    EXPECT_NE(log.find("Fail to play " + longSound + " cause by limited max instance of AudioEngine\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 24);

    AudioEngine::stopAll();
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(2));
    EXPECT_EQ(AudioEngine::play2d(longSound), 24);
    EXPECT_EQ(AudioEngine::play2d(longSound), 25);
    log = captureStdout([&] { EXPECT_EQ(AudioEngine::play2d(longSound), -1); });
    EXPECT_NE(log.find("limited max instance of AudioEngine"), std::string::npos);

    AudioEngine::getDefaultProfile()->maxInstances = 5;
    AudioEngine::end();
    EXPECT_EQ(AudioEngine::getMaxAudioInstance(), 2); // survives `end`
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(longSound), 0);
    EXPECT_EQ(AudioEngine::getDefaultProfile()->maxInstances, 0u);
}

// A profile's own limit and minimum delay, and the default profile's.
TEST_F(AudioEngineTest, ProfileLimitsAndMinimumDelay)
{
    AudioProfile two;
    two.name = "two";
    two.maxInstances = 2;
    const int first = AudioEngine::play2d(longSound, false, 1.0f, &two);
    ASSERT_GE(first, 0);
    ASSERT_GE(AudioEngine::play2d(longSound, false, 1.0f, &two), 0);
    std::string log = captureStdout([&] { EXPECT_EQ(AudioEngine::play2d(longSound, false, 1.0f, &two), -1); });
    EXPECT_NE(log.find("Fail to play " + longSound + " cause by limited max instance of AudioProfile\n"),
              std::string::npos);
    EXPECT_EQ(AudioEngine::getProfile(first), AudioEngine::getProfile("two"));
    AudioEngine::stop(first);
    EXPECT_GE(AudioEngine::play2d(longSound, false, 1.0f, &two), 0);

    // The first play is never refused by the delay; the next one within it
    // is (an hour: the refusal holds however slowly the test runs).
    // (Profiles outlive `end`: a name of this run's own.)
    static int runs = 0;
    AudioProfile slow;
    slow.name = "slow " + std::to_string(++runs);
    slow.minDelay = 3600;
    EXPECT_GE(AudioEngine::play2d(shortSound, false, 1.0f, &slow), 0);
    log = captureStdout([&] { EXPECT_EQ(AudioEngine::play2d(shortSound, false, 1.0f, &slow), -1); });
    EXPECT_NE(log.find("Fail to play " + shortSound + " cause by limited minimum delay\n"), std::string::npos);

    // A refused play with a new name still leaves its record.
    AudioProfile late;
    late.name = "late";
    late.maxInstances = 1;
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(AudioEngine::getPlayingAudioCount()));
    EXPECT_EQ(AudioEngine::play2d(shortSound, false, 1.0f, &late), -1);
    ASSERT_NE(AudioEngine::getProfile("late"), nullptr);
    EXPECT_EQ(AudioEngine::getProfile("late")->maxInstances, 1u);
    EXPECT_EQ(AudioEngine::getProfile("nobody"), nullptr);
    ASSERT_TRUE(AudioEngine::setMaxAudioInstance(24));

    // Plays without a profile count against the default one once it exists.
    AudioEngine::stopAll();
    AudioEngine::getDefaultProfile()->maxInstances = 1;
    const int withDefault = AudioEngine::play2d(longSound);
    EXPECT_EQ(AudioEngine::getProfile(withDefault), AudioEngine::getDefaultProfile());
    EXPECT_EQ(AudioEngine::play2d(longSound), -1);
    EXPECT_EQ(AudioEngine::play2d(longSound, false, 1.0f, AudioEngine::getDefaultProfile()), -1);
}

TEST_F(AudioEngineTest, VolumesAreClamped)
{
    struct Case {
        float given, used;
    };
    for (const Case& c : {Case{-3.0f, 0.0f}, Case{7.0f, 1.0f}, Case{std::nanf(""), 1.0f}, Case{0.25f, 0.25f}}) {
        const int id = AudioEngine::play2d(longSound, false, c.given);
        ASSERT_GE(id, 0);
        EXPECT_EQ(AudioEngine::getVolume(id), c.used) << c.given;
        AudioEngine::setVolume(id, 0.5f);
        AudioEngine::setVolume(id, c.given);
        EXPECT_EQ(AudioEngine::getVolume(id), c.used) << c.given;
    }
    std::string log = captureStdout([&] {
        EXPECT_EQ(AudioEngine::getVolume(99), 0.0f);
        EXPECT_FALSE(AudioEngine::isLoop(98));
    });
    EXPECT_NE(log.find("AudioEngine::getVolume-->The audio instance 99 is non-existent\n"), std::string::npos);
    EXPECT_NE(log.find("AudioEngine::isLoop-->The audio instance 98 is non-existent\n"), std::string::npos);
}

// Waiting until the main thread's next update, even for a decoded file;
// then playing, paused and playing again; per-id reads by state.
TEST_F(AudioEngineTest, StateTransitions)
{
    // Decoded completely (a play starts after the first 0.3 s already, and
    // a seek past what is decoded is refused).
    bool decoded = false;
    AudioEngine::preload(longSound, [&](bool ok) { decoded = ok; });
    ASSERT_TRUE(pumpUntil([&] { return decoded; }));
    const int warm = AudioEngine::play2d(longSound);
    ASSERT_TRUE(waitPlaying(warm));
    AudioEngine::stop(warm);

    const int id = AudioEngine::play2d(longSound, true);
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::WAITING));
    EXPECT_EQ(AudioEngine::getDuration(id), -1.0f);
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 0.0f);
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.5f));
    AudioEngine::pause(id); // nothing while waiting: it starts anyway
    EXPECT_TRUE(AudioEngine::isLoop(id));
    ASSERT_TRUE(waitPlaying(id));
    EXPECT_NEAR(AudioEngine::getDuration(id), 2.0f, 1e-4);
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 1.5f));
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 9.0f)); // past the end: OpenAL refuses

    // Paused, the time is where it was put and stays there. (Playing, the
    // looped sound may have wrapped by the time it is read.)
    AudioEngine::pause(id);
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::PAUSED));
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 1.25f));
    EXPECT_NEAR(AudioEngine::getCurrentTime(id), 1.25f, 1e-3);
    pumpFor(0.15);
    EXPECT_NEAR(AudioEngine::getCurrentTime(id), 1.25f, 1e-3);
    AudioEngine::resume(id);
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::PLAYING));
    AudioEngine::pauseAll();
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::PAUSED));
    AudioEngine::resumeAll();
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::PLAYING));

    AudioEngine::setLoop(id, false);
    EXPECT_FALSE(AudioEngine::isLoop(id));
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { finished = true; });
    AudioEngine::stop(id);
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::MISSING));
    pumpFor(0.1);
    EXPECT_FALSE(finished);
}

// Disabled: every instance stops without finish callbacks, plays are refused
// and preloads answer false at once (a preload without callback does
// nothing).
TEST_F(AudioEngineTest, EnableSwitch)
{
    const int id = AudioEngine::play2d(longSound);
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { finished = true; });
    AudioEngine::setEnabled(false);
    EXPECT_FALSE(AudioEngine::isEnabled());
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::play2d(longSound), -1);
    std::vector<bool> loads;
    AudioEngine::preload(longSound, [&](bool ok) { loads.push_back(ok); });
    AudioEngine::preload(longSound);
    EXPECT_EQ(loads, std::vector<bool>{false});
    pumpFor(0.1);
    EXPECT_FALSE(finished);
    AudioEngine::setEnabled(true);
    EXPECT_GE(AudioEngine::play2d(longSound), 0);
}

// Preload: a missing file answers false at once; a file answers true on the
// main thread, at once once decoded; a file that does not
// decode answers false, and a play of it vanishes at the next tick without a
// finish callback.
TEST_F(AudioEngineTest, PreloadAndFailedDecodes)
{
    std::vector<bool> loads;
    AudioEngine::preload(dir.path("missing.wav"), [&](bool ok) { loads.push_back(ok); });
    EXPECT_EQ(loads, std::vector<bool>{false});

    const std::thread::id main = std::this_thread::get_id();
    std::thread::id calledOn;
    AudioEngine::preload(shortSound, [&](bool ok) {
        calledOn = std::this_thread::get_id();
        loads.push_back(ok);
    });
    // Usually later; at once when the decode thread was quicker than the
    // call. Either way on the main thread.
    ASSERT_TRUE(pumpUntil([&] { return loads.size() == 2; }));
    EXPECT_TRUE(loads[1]);
    EXPECT_EQ(calledOn, main);
    AudioEngine::preload(shortSound, [&](bool ok) { loads.push_back(ok); });
    EXPECT_EQ(loads, (std::vector<bool>{false, true, true}));

    const std::string broken = dir.path("broken.wav");
    writeBytes(broken, "RIFF....WAVEnot really");
    std::string log = captureStdout([&] {
        AudioEngine::preload(broken, [&](bool ok) { loads.push_back(ok); });
        ASSERT_TRUE(pumpUntil([&] { return loads.size() == 4; }));
    });
    EXPECT_FALSE(loads[3]);
    bool finished = false;
    int id = -1;
    log = captureStdout([&] {
        id = AudioEngine::play2d(broken);
        AudioEngine::setFinishCallback(id, [&](int, const std::string&) { finished = true; });
        ASSERT_TRUE(pumpUntil([&] { return AudioEngine::getState(id) == -1; }));
    });
    EXPECT_GE(id, 0);
    EXPECT_NE(log.find("D/AudioEngine-inl (458): AudioEngineImpl::_play2d, cache was destroyed or not ready!\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(finished);
}

// A sound that ends by itself calls its finish callback once, on the main
// thread, with its id and the path as given, after its record is gone; the
// callback may play, stop another sound or end the engine.
TEST_F(AudioEngineTest, FinishCallbacksMayPlayStopOrEnd)
{
    enum class Then { Nothing, Play, StopOther, End };
    for (Then then : {Then::Nothing, Then::Play, Then::StopOther, Then::End}) {
        SCOPED_TRACE(static_cast<int>(then));
        const int other = AudioEngine::play2d(longSound);
        const int id = AudioEngine::play2d(shortSound);
        int calls = 0, stateInside = 0, replay = -2;
        std::string pathGiven;
        std::thread::id thread;
        AudioEngine::setFinishCallback(id, [&](int audioID, const std::string& path) {
            ++calls;
            EXPECT_EQ(audioID, id);
            pathGiven = path;
            thread = std::this_thread::get_id();
            stateInside = AudioEngine::getState(audioID);
            if (then == Then::Play)
                replay = AudioEngine::play2d(shortSound);
            else if (then == Then::StopOther)
                AudioEngine::stop(other);
            else if (then == Then::End)
                AudioEngine::end();
        });
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
        pumpFor(0.12);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(pathGiven, shortSound);
        EXPECT_EQ(thread, std::this_thread::get_id());
        EXPECT_EQ(stateInside, -1);
        if (then == Then::Play) {
            EXPECT_GT(replay, id);
        }
        if (then == Then::StopOther || then == Then::End) {
            EXPECT_EQ(AudioEngine::getState(other), -1);
        }
        AudioEngine::stopAll();
    }
    // After `end` from inside a callback the engine starts afresh.
    EXPECT_EQ(AudioEngine::play2d(shortSound), 0);
}

// Stopping one sound also reaps one that ended since the last tick, calling
// its finish callback within the same call.
TEST_F(AudioEngineTest, StopReapsSoundsThatEnded)
{
    // The device mixes nothing until both play, so that the short one cannot
    // end between two ticks (a tick would reap it) however slow the test is.
    const int keep = AudioEngine::play2d(longSound, true);
    ASSERT_TRUE(waitPlaying(keep));
    pauseMixing(true);
    const int ends = AudioEngine::play2d(shortSound);
    bool finished = false;
    AudioEngine::setFinishCallback(ends, [&](int, const std::string&) { finished = true; });
    ASSERT_TRUE(pumpUntil([&] {
        return AudioEngine::getState(ends) == static_cast<int>(State::PLAYING) && playingSourceCount() == 2;
    }));
    pauseMixing(false);
    // No tick meanwhile: OpenAL is asked when the short one has stopped.
    ASSERT_TRUE(waitFor([] { return playingSourceCount() == 1; }));
    EXPECT_FALSE(finished);
    AudioEngine::stop(keep);
    EXPECT_TRUE(finished);
}

// Uncaching a path stops its sounds without finish callbacks; the next play
// decodes it again.
TEST_F(AudioEngineTest, UncacheStopsItsSounds)
{
    const int id = AudioEngine::play2d(longSound);
    ASSERT_TRUE(waitPlaying(id));
    bool finished = false;
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { finished = true; });
    AudioEngine::uncache(longSound);
    EXPECT_EQ(AudioEngine::getState(id), -1);
    const int again = AudioEngine::play2d(longSound);
    ASSERT_TRUE(waitPlaying(again));
    AudioEngine::uncacheAll();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    pumpFor(0.1);
    EXPECT_FALSE(finished);
}

// A cached sound stands for the file its name named when it was cached.
// Once the files under the resolved paths change (a hot update puts its
// release in place through FileUtils::changeUnderReaders) or the name
// resolves to another file (the search paths changed), a play or a preload
// of the name gets the file it names now; a sound playing across the change
// plays on from its own file. (Each file has a length of its own.)
TEST_F(AudioEngineTest, APlayAfterTheFilesChangedIsOfTheFileTheNameNamesNow)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getOriginalSearchPaths();
    for (const char* folder : {"live", "next", "other"})
        std::filesystem::create_directories(dir.path(folder));
    ASSERT_TRUE(writeWav(dir.path("live/a.wav"), 1, 22050, 2205));  // 0.1 s
    ASSERT_TRUE(writeWav(dir.path("next/a.wav"), 1, 22050, 6615));  // 0.3 s
    ASSERT_TRUE(writeWav(dir.path("other/a.wav"), 1, 22050, 11025)); // 0.5 s
    files->setSearchPaths({dir.path("live")});
    auto durationOf = [&](int id) {
        return waitPlaying(id) ? AudioEngine::getDuration(id) : -1.0f;
    };
    const int across = AudioEngine::play2d("a.wav", true);
    EXPECT_FLOAT_EQ(durationOf(across), 0.1f);

    files->changeUnderReaders([&] {
        ASSERT_EQ(renameat2(AT_FDCWD, dir.path("live").c_str(), AT_FDCWD, dir.path("next").c_str(), RENAME_EXCHANGE),
                  0);
    });
    EXPECT_FLOAT_EQ(durationOf(AudioEngine::play2d("a.wav")), 0.3f);
    EXPECT_EQ(AudioEngine::getState(across), static_cast<int>(State::PLAYING));

    files->setSearchPaths({dir.path("other")});
    bool loaded = false;
    AudioEngine::preload("a.wav", [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    EXPECT_FLOAT_EQ(durationOf(AudioEngine::play2d("a.wav")), 0.5f);
    EXPECT_EQ(AudioEngine::getState(across), static_cast<int>(State::PLAYING));
    AudioEngine::stopAll();
    files->setSearchPaths(saved);
}

// An entry decodes the file it stands for, whenever its decode runs (here
// held until after the change): the path its name resolved to when it was
// made, not the name resolved again under search paths switched meanwhile
// (switched back, the first paths' entry would hold the other folder's
// sound). Once the files under resolved paths have changed before the
// decode (a release put in place that no longer holds the name), the name
// is looked up again through the search paths of its play, in the files as
// they are now. (Each file has a length of its own.)
TEST_F(AudioEngineTest, AnEntryDecodesTheFileItsNameNamedWhenItWasMade)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getOriginalSearchPaths();
    for (const char* folder : {"first", "second", "storage", "next", "bundle"})
        std::filesystem::create_directories(dir.path(folder));
    ASSERT_TRUE(writeWav(dir.path("first/a.wav"), 1, 22050, 2205));   // 0.1 s
    ASSERT_TRUE(writeWav(dir.path("second/a.wav"), 1, 22050, 6615));  // 0.3 s
    ASSERT_TRUE(writeWav(dir.path("storage/b.wav"), 1, 22050, 11025)); // 0.5 s
    ASSERT_TRUE(writeWav(dir.path("bundle/b.wav"), 1, 22050, 4410));  // 0.2 s
    auto durationOf = [&](int id) { return waitPlaying(id) ? AudioEngine::getDuration(id) : -1.0f; };
    // Keeps every decode thread busy until `go` opens: what is queued
    // meanwhile decodes after the changes the test makes.
    auto go = std::make_shared<Gate>();
    struct OpenAtExit {
        std::shared_ptr<Gate> gate;
        ~OpenAtExit() { gate->open(); }
    } openAtExit{go};
    auto holdTheDecodeThreads = [&] {
        auto busy = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < AudioEngine::kDecodeThreads; ++i)
            AudioEngine::queueDecodeTask([go, busy](bool skipped) {
                ++*busy;
                if (!skipped)
                    go->wait();
            });
        return waitFor([&] { return busy->load() == AudioEngine::kDecodeThreads; });
    };

    files->setSearchPaths({dir.path("first")});
    ASSERT_TRUE(holdTheDecodeThreads());
    bool loaded = false;
    AudioEngine::preload("a.wav", [&](bool ok) { loaded = ok; });
    files->setSearchPaths({dir.path("second")});
    go->open();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    files->setSearchPaths({dir.path("first")});
    EXPECT_FLOAT_EQ(durationOf(AudioEngine::play2d("a.wav")), 0.1f);
    AudioEngine::stopAll();

    go = std::make_shared<Gate>();
    openAtExit.gate = go;
    files->setSearchPaths({dir.path("storage"), dir.path("bundle")});
    ASSERT_TRUE(holdTheDecodeThreads());
    const int played = AudioEngine::play2d("b.wav");
    files->changeUnderReaders([&] {
        ASSERT_EQ(renameat2(AT_FDCWD, dir.path("storage").c_str(), AT_FDCWD, dir.path("next").c_str(),
                            RENAME_EXCHANGE),
                  0);
    });
    go->open();
    EXPECT_FLOAT_EQ(durationOf(played), 0.2f);
    AudioEngine::stopAll();
    files->setSearchPaths(saved);
}

// After an update with nothing playing and no further play, the replaced
// release's streamed files (a preloaded sound's, and one whose sound ended
// before the switch) are closed: their room on disk comes back.
TEST_F(AudioEngineTest, TheReplacedReleasesStreamedFilesCloseWithoutAnotherPlay)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::vector<std::string> saved = files->getOriginalSearchPaths();
    for (const char* folder : {"storage", "next/.hotupdate/discarded"})
        std::filesystem::create_directories(dir.path(folder));
    // Over 1 MiB of PCM each: streamed from their open files.
    ASSERT_TRUE(writeWav(dir.path("storage/theme.wav"), 2, 192000, 276000));
    ASSERT_TRUE(writeWav(dir.path("storage/music.wav"), 2, 192000, 276000));
    files->setSearchPaths({dir.path("storage")});
    // Descriptors of this process on the files under a folder (those of
    // deleted files included).
    auto descriptorsUnder = [](const std::string& folder) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(folder + "/", 0) == 0)
                ++count;
        }
        return count;
    };

    bool loaded = false;
    AudioEngine::preload("theme.wav", [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    bool ended = false;
    const int id = AudioEngine::play2d("music.wav");
    ASSERT_GE(id, 0);
    AudioEngine::setFinishCallback(id, [&](int, const std::string&) { ended = true; });
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_GE(descriptorsUnder(dir.path("storage")), 2);

    // The switch as an update makes it: the new release takes storage's
    // place, the old one goes aside into it and is deleted.
    const std::string discarded = dir.path("storage/.hotupdate/discarded/old");
    files->changeUnderReaders([&] {
        ASSERT_EQ(renameat2(AT_FDCWD, dir.path("storage").c_str(), AT_FDCWD, dir.path("next").c_str(),
                            RENAME_EXCHANGE),
                  0);
        ASSERT_EQ(rename(dir.path("next").c_str(), discarded.c_str()), 0);
    });
    EXPECT_GE(descriptorsUnder(discarded), 2);
    std::filesystem::remove_all(discarded);
    EXPECT_TRUE(pumpUntil([&] { return descriptorsUnder(discarded) == 0; }));
    files->setSearchPaths(saved);
}

// stopAll of streaming sounds returns without waiting for their refill
// threads; their sources come back as the threads end, so 24 plays right
// after all get one (a play waits for a stopped player's thread when no
// source is free), and `end` then finds nothing left running.
TEST_F(AudioEngineTest, StopAllOfStreamingSoundsAndPlayAgain)
{
    const std::string streamed = dir.path("streamed.wav");
    ASSERT_TRUE(writeWav(streamed, 2, 96000, 288000)); // 3 s, streams
    for (int round = 0; round < 2; ++round) {
        std::vector<int> ids;
        for (int i = 0; i < AudioEngine::kMaxInstances; ++i)
            ids.push_back(AudioEngine::play2d(streamed, i % 2 == 0));
        for (int id : ids) {
            ASSERT_GE(id, 0) << round;
            ASSERT_TRUE(waitPlaying(id));
        }
        AudioEngine::stopAll();
        EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
        for (int id : ids)
            EXPECT_EQ(AudioEngine::getState(id), -1);
    }
    pumpFor(0.2);
    AudioEngine::end();
}

// A device opened early serves the first play; one that nothing used is
// closed by `end` (which waits for an opening still under way).
TEST_F(AudioEngineTest, DeviceOpenedEarly)
{
    AudioEngine::openDeviceSoon();
    AudioEngine::end();
    AudioEngine::openDeviceSoon();
    AudioEngine::openDeviceSoon(); // one opening at a time
    const int id = AudioEngine::play2d(shortSound);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(waitPlaying(id));
}

// `end` with decodes running and more queued returns once the running ones
// finish: the queued ones are dropped in their skipped form.
TEST_F(AudioEngineTest, EndWithDecodesQueued)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir.path("gated" + std::to_string(i) + ".wav"));
        writeBytes(paths.back(), "x"); // exists for the file service
        fakes.add(paths.back(), gatedSound(50000, gate, 1));
    }
    for (const std::string& path : paths)
        AudioEngine::play2d(path);
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));
    const double waited = secondsUntilGateOpens(gate, [] { AudioEngine::end(); });
    EXPECT_GE(waited, 0.2);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
}

// A whole sound played before its decode is complete starts from what is
// decoded: a jump past that is refused with the 614 line, one within it is
// accepted, the position told is within the decoded part; once the decode
// is complete the far jump is accepted too.
TEST_F(AudioEngineTest, EarlyStartSeeksWithinTheDecodedPart)
{
    FakeAudioFiles fakes;
    auto gate = std::make_shared<Gate>();
    const std::string path = dir.path("gated.wav");
    std::ofstream(path) << "stands in for the fake";
    fakes.add(path, gatedSound(100000, gate, 2)); // 2.27 s; the decode holds after its first 0.3 s
    const int id = AudioEngine::play2d(path);
    ASSERT_TRUE(waitPlaying(id));
    // The play may start before the decode thread reaches its next read.
    ASSERT_TRUE(waitFor([&] { return gate->isWaiting(); }));
    const std::string refused = captureStdout([&] { EXPECT_FALSE(AudioEngine::setCurrentTime(id, 1.0f)); });
    EXPECT_NE(refused.find("E/AudioEngine-inl (614): bool engine::AudioEngineImpl::setCurrentTime(int, float): "
                           "audio id = " + std::to_string(id) + "\n"),
              std::string::npos);
    EXPECT_TRUE(AudioEngine::setCurrentTime(id, 0.2f));
    EXPECT_LE(AudioEngine::getCurrentTime(id), 0.3f);

    gate->open();
    captureStdout([&] { EXPECT_TRUE(waitFor([&] { return AudioEngine::setCurrentTime(id, 1.0f); })); });
    EXPECT_EQ(AudioEngine::getState(id), static_cast<int>(State::PLAYING));
}
