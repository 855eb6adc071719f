/*
 * Drives the mascot panel's animation on a 41 ms timer (about 24 fps). tick hands each step to
 * advance, which polls the processor for preset, tempo and play state, starts one-shot clips,
 * smooths the output level, moves the beat phase and blink schedule, and then repaints the strips
 * changedArea reports. poseAt builds the figure's pose in layers: the rest pose, then the looping
 * Idle clip, then the weighted one-shot, then a beat nod on head and chest. Stage times are
 * absolute clock seconds, and clockBase anchors the Idle loop.
 */
#include "MascotStage.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int idleClip = 0;
constexpr int listenClip = 1;
constexpr int waveClip = 2;

// Linear search by node name; -1 when no node has it, which nodNode then ignores.
int findNode(const MascotModel& model, const char* name)
{
    for (size_t i = 0; i < model.nodes.size(); ++i)
        if (model.nodes[i].name == name)
            return (int) i;
    return -1;
}

// Turns a node about its own X axis by the given angle.
void nodNode(Pose& pose, int node, float angle)
{
    if (node < 0 || (size_t) node >= pose.size())
        return;
    // Half-angle quaternion about X with w last: an angle of 0.2 rad gives {sin 0.1, 0, 0, cos
    // 0.1}.
    const float q[4] { std::sin(angle / 2.0f), 0.0f, 0.0f, std::cos(angle / 2.0f) };
    const auto turned = multiplyQuaternions(pose[(size_t) node].rotation, q);
    std::copy(turned.begin(), turned.end(), pose[(size_t) node].rotation);
}
} // namespace

double MascotStage::now()
{
    // The hi-res counter is in milliseconds, so scaling by 0.001 puts every stage time in seconds.
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

MascotStage::MascotStage(NuboProcessorBase& owner) : MascotStage(owner, now())
{
}

// Every time field starts at the given clock so the first advance sees no elapsed time; the first
// blink and the greeting bubble both fall 2 s in.
MascotStage::MascotStage(NuboProcessorBase& owner, double startTime)
    : processor(owner),
      assets(getSharedMascotAssets()),
      clockBase(startTime),
      currentTime(startTime),
      lastUpdate(startTime),
      oneShotStart(startTime),
      lastActivity(startTime),
      nextBlink(startTime + 2.0),
      bubbleExpiry(startTime + 2.0),
      lastPresetId(owner.getCurrentPreset().id)
{
    setInterceptsMouseClicks(false, false);
    // The samples are only needed while a frame is drawn: a band at a time
    // stays in the processor's cache.
    rasterBuffers.keepAllSamples = false;
    oneShotClip = waveClip;
    oneShotActive = true;
    oneShotStart = lastActivity = startTime;
    say("hi!", 2.0);
    startTimer(41);
}

MascotStage::~MascotStage()
{
    stopTimer();
}

void MascotStage::timerCallback()
{
    tick(isShowing(), now());
}

void MascotStage::tick(bool showing, double clock)
{
    if (showing)
    {
        advance(clock - clockBase);
        // currentTime is only moved by advance, so this compares the newly advanced time: the
        // stage waves again when reshown unless a one-shot began within the last second.
        if (!wasShowing && currentTime - oneShotStart > 1.0)
            startOneShot(waveClip);
    }
    else
    {
        lastUpdate = clock;
        // A hidden stage renders nothing: its kept frames make room for the
        // stage that shows.
        if (wasShowing)
        {
            for (int n = 0; n < 3; ++n)
                echoImage(n);
            idleFrames.clear();
        }
    }
    wasShowing = showing;
}

void MascotStage::startOneShot(int clip)
{
    oneShotClip = clip;
    oneShotActive = true;
    oneShotStart = lastActivity = currentTime;
}

double MascotStage::clipDuration(int clip) const
{
    // Only clips 0 to 2 exist; a missing or invalid clip has length 0, so a one-shot of it ends on
    // the next advance.
    if (assets->model == nullptr || clip < 0 || clip > 2)
        return 0.0;
    const auto& c = assets->model->clips[clip];
    return c.valid ? (double) (c.end - c.start) : 0.0;
}

double MascotStage::idleLoopLength() const
{
    return clipDuration(idleClip);
}

void MascotStage::say(const juce::String& text, double seconds)
{
    bubbleText = text;
    bubbleExpiry = currentTime + seconds;
    repaint();
}

float MascotStage::reverbGlow() const
{
    if (!followsParameters)
        return 0.0f;
    const float r = processor.paramValue(NuboProcessorBase::Param::reverbMix);
    // Maps a mix of 15% or less to 0 and 100% to 1, linearly between: 57.5% gives (0.575 - 0.15) /
    // 0.85 = 0.5.
    return juce::jlimit(0.0f, 1.0f, (r / 100.0f - 0.15f) / 0.85f);
}

void MascotStage::advance(double t)
{
    const double T = clockBase + t;
    // The step is capped at 0.25 s so a stall or a clock jump cannot throw the smoothing or the
    // phase far ahead.
    const double dt = juce::jlimit(0.0, 0.25, T - lastUpdate);
    lastUpdate = T;

    if (assets->model == nullptr)
        return;

    currentTime = T;

    const Preset preset = processor.getCurrentPreset();
    if (preset.id != lastPresetId)
    {
        lastPresetId = preset.id;
        startOneShot(listenClip);
        say(preset.name, 2.6);
    }

    bool oneShotRunning = false;
    if (oneShotActive)
    {
        if (currentTime - oneShotStart > clipDuration(oneShotClip))
            oneShotActive = false;
        else
            oneShotRunning = true;
    }

    // After 20 s with no one-shot and no sound above 0.05, the listen clip plays to keep the
    // figure lively.
    if (!oneShotRunning && currentTime - lastActivity > 20.0)
        startOneShot(listenClip);

    // Sound above 0.04 aims at level + 0.5 (0.3 aims at 0.8); rising moves 5 per second and
    // falling 1.2, so at dt 0.041 a rise covers 20.5% of the gap.
    const float target = level > 0.04f ? std::min(level + 0.5f, 1.0f) : 0.0f;
    const float rate = target > smoothedLevel ? 5.0f : 1.2f;
    smoothedLevel += std::min((float) dt * rate, 1.0f) * (target - smoothedLevel);
    if (smoothedLevel > 0.05f)
        lastActivity = currentTime;

    // A tempo that is not finite counts as none reported. The phase must stay
    // finite: once it is not, fmod keeps it so for good, and the nod carries
    // it into the pose.
    const double reportedBpm = processor.hostBpm.load();
    const double bpm = std::isfinite(reportedBpm) ? reportedBpm : 0.0;
    if (processor.hostPlaying.load() && bpm > 0.0)
    {
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        const double elapsed = std::max(nowMs - processor.hostPpqTimeMs.load(), 0.0);
        // Beats since the host's last report added to its position: 250 ms at 120 bpm from ppq
        // 3.25 gives 3.75, so phase 0.75.
        const double p = elapsed / 60000.0 * bpm + processor.hostPpq.load();
        beatPhase = p - std::floor(p);
    }
    else
    {
        const double tempo = bpm > 0.0 ? bpm : 112.0;
        beatPhase = std::fmod(dt * tempo / 60.0 + beatPhase, 1.0);
    }
    if (!std::isfinite(beatPhase))
        beatPhase = 0.0;

    if (currentTime >= nextBlink)
    {
        blinkUntil = currentTime + 0.13;
        // Blinks last 0.13 s and come 2.2 to 5.7 s apart.
        nextBlink = currentTime + 2.2 + 3.5 * random.nextDouble();
    }

    for (const auto& strip : changedArea())
        repaint(strip);
}

Pose MascotStage::computePose(double time)
{
    Pose pose;
    poseAt(time, pose);
    return pose;
}

void MascotStage::poseAt(double time, Pose& pose) const
{
    if (assets->model == nullptr)
    {
        pose.clear();
        return;
    }
    const auto& model = *assets->model;

    // The rest pose, assigned in place so a reused pose does not allocate.
    pose.resize(model.nodes.size());
    for (size_t i = 0; i < model.nodes.size(); ++i)
        pose[i] = model.nodes[i].transform;

    if (const auto idle = idleClipTime(time))
        sampleClip(model, idleClip, *idle, 1.0f, pose);

    if (oneShotActive)
        sampleClip(model, oneShotClip, (float) (time - oneShotStart), (float) oneShotWeight(time), pose);

    if (smoothedLevel > 0.001f)
    {
        const float p = (float) beatPhase;
        // Radians: rises over the first tenth of a beat, then decays as (1-p)²; at p = 0.1 and
        // full level this gives 0.81 × 0.24 ≈ 0.19.
        const float angle = std::min(10.0f * p, 1.0f) * ((1.0f - p) * (1.0f - p)) * (smoothedLevel * 0.24f);
        nodNode(pose, findNode(model, "head"), angle);
        nodNode(pose, findNode(model, "chest"), 0.35f * angle);
    }
}

std::optional<float> MascotStage::idleClipTime(double time) const
{
    const double idleLength = idleLoopLength();
    // Written as a negation so a NaN length is rejected too.
    if (!(idleLength > 0.0))
        return std::nullopt;
    return (float) std::fmod(std::max(time - clockBase, 0.0), idleLength);
}

double MascotStage::oneShotWeight(double time) const
{
    const double e = time - oneShotStart;
    const double d = clipDuration(oneShotClip);
    // Fades in over the first 0.3 s and out over the last 0.45 s: a 2 s clip at 0.15 s weighs
    // min(4.1, 0.5) = 0.5.
    return juce::jlimit(0.0, 1.0, std::min((d - e) / 0.45, e / 0.3));
}

std::optional<float> MascotStage::idleOnlyPhase(double time) const
{
    // A one-shot still weighing in or a running nod changes the pose, so the frame cannot be kept
    // under an Idle phase alone.
    if (assets->model == nullptr || (oneShotActive && (float) oneShotWeight(time) > 0.0f) || smoothedLevel > 0.001f)
        return std::nullopt;
    return idleClipTime(time);
}
