/*
 * Renders many inputs into one output folder at once. run() first checks every output name,
 * failing duplicates and existing files before any work starts. It then starts up to the job count
 * of worker threads, which take input indices from a shared atomic counter and each build their
 * own RenderJob around a shared ProfileCache. Workers queue finished indices in a deque under a
 * mutex and signal. The calling thread waits on that signal and reports each file as it finishes,
 * then joins the workers and prints the total and the failures.
 */
#include "tools/render/BatchRender.h"

#include "tools/render/HostedProcessor.h"
#include "tools/render/ProfileCache.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
    // One input's outcome. Only the worker that renders it writes to it, and the reporting thread
    // reads it only after its index has been queued under the lock.
    struct FileResult
    {
        int index = 0;
        bool ok = false;
        RenderJob::Summary summary;
        juce::String failure;
        juce::StringArray notices;
    };

    juce::String extensionFor (const juce::String& format)
    {
        return format.isEmpty() ? juce::String() : "." + format;
    }

    // Every name and message printed goes through here, so a path or error with line breaks still
    // prints as one line.
    std::string shown (const juce::String& text)
    {
        return RenderError::oneLine (text.toStdString());
    }
}

BatchRender::BatchRender (const RenderOptions& o)
    : options (o)
{
}

int BatchRender::defaultJobs()
{
    // The core count, clamped to 1..maxJobs.
    return juce::jlimit (1, RenderOptions::maxJobs, juce::SystemStats::getNumCpus());
}

juce::File BatchRender::outputFor (const RenderOptions& o, const juce::File& input)
{
    jassert (o.outputDir.has_value());
    // The input's name is kept unless a format is given, which swaps the extension: "take.aif"
    // with "flac" gives "take.flac".
    const auto name = o.format.isEmpty() ? input.getFileName()
                                         : input.getFileNameWithoutExtension() + extensionFor (o.format);
    return o.outputDir->getChildFile (name);
}

int BatchRender::run()
{
    const auto& dir = *options.outputDir;

    if (dir.existsAsFile())
        throw RenderError (("--output-dir " + dir.getFullPathName() + " is a file, not a folder").toStdString());

    if (! dir.isDirectory() && dir.createDirectory().failed())
        throw RenderError (("cannot make the output folder " + dir.getFullPathName()).toStdString());

    const int numFiles = options.inputs.size();
    std::vector<FileResult> results ((size_t) numFiles);
    std::vector<juce::File> outputs;
    std::vector<int> toRender;

    // Outputs are checked before any work: one that exists, or that two inputs would share,
    // fails its file at once.
    for (int i = 0; i < numFiles; ++i)
    {
        const auto& input = options.inputs.getReference (i);
        const auto output = outputFor (options, input);
        auto& r = results[(size_t) i];
        r.index = i;

        // An output that is the input itself is not refused for already existing.
        if (std::find (outputs.begin(), outputs.end(), output) != outputs.end())
            r.failure = "its output " + output.getFileName() + " would be written for an earlier input too: rename one of them";
        else if (output.exists() && ! options.overwrite && output != input)
            r.failure = "the output " + output.getFullPathName() + " exists: --overwrite replaces it";

        // Pushed even for a file that failed, so a third input with the same output name is still
        // caught.
        outputs.push_back (output);

        if (r.failure.isEmpty())
            toRender.push_back (i);
    }

    // Never more threads than files left to render, and never fewer than one: 8 jobs over 3 files
    // start 3 threads.
    const int jobs = juce::jmin (options.jobs > 0 ? options.jobs : defaultJobs(), juce::jmax (1, (int) toRender.size()));

    ProfileCache profiles;
    std::atomic<size_t> next { 0 };
    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::deque<int> finished;

    auto work = [&]
    {
        for (;;)
        {
            // fetch_add hands each index to exactly one worker. A worker that draws an index past
            // the end returns.
            const auto k = next.fetch_add (1);
            if (k >= toRender.size())
                return;

            auto& r = results[(size_t) toRender[k]];

            RenderJob::Surroundings surroundings;
            // Notices are kept on the result rather than printed at once, so each file's lines
            // come out together when it is reported.
            surroundings.notice = [&r] (const juce::String& line) { r.notices.add (line); };
            surroundings.profiles = &profiles;
            surroundings.mayShowProgress = false;

            try
            {
                RenderJob job (options, options.inputs.getReference (r.index), outputs[(size_t) r.index], surroundings);
                r.summary = job.run();
                r.ok = true;
            }
            catch (const RenderError& e)
            {
                // Failures are stored rather than rethrown, so one file's error neither ends its
                // thread nor stops the other files.
                r.failure = e.what();
            }
            catch (const std::exception& e)
            {
                r.failure = juce::String ("unexpected failure: ") + e.what();
            }

            {
                const std::lock_guard<std::mutex> held (doneLock);
                // The index is queued under the lock before notify, so the waiting loop cannot
                // miss it.
                finished.push_back (r.index);
            }
            doneSignal.notify_one();
        }
    };

    // Reports one file's outcome: its notices, then its summary line or its error.
    auto report = [&] (const FileResult& r)
    {
        // This is the same lock that state restores hold while they redirect std::cerr, so a
        // report never writes into another thread's capture.
        const std::lock_guard<std::mutex> streams (HostedProcessor::standardStreamsLock());
        const auto name = options.inputs.getReference (r.index).getFileName();

        for (const auto& line : r.notices)
            std::cerr << "vx7-render: notice: " << shown (name + ": " + line) << "\n";

        if (! r.ok)
            std::cerr << "vx7-render: error: " << shown (name + ": " + r.failure) << "\n";

        std::cerr.flush();

        if (r.ok && ! options.quiet)
            std::cout << shown (r.summary.line) << std::endl;
    };

    // Files refused by the name check are reported first, before any worker starts.
    for (const auto& r : results)
        if (! r.failure.isEmpty())
            report (r);

    const auto started = juce::Time::getMillisecondCounterHiRes();

    std::vector<std::thread> workers;
    for (int i = 0; i < jobs && ! toRender.empty(); ++i)
        workers.emplace_back (work);

    // Each rendered file queues its index exactly once, so the loop waits for exactly that many.
    // The wait's predicate also covers signals sent before the wait began.
    for (size_t reported = 0; reported < toRender.size(); ++reported)
    {
        int index = 0;
        {
            std::unique_lock<std::mutex> held (doneLock);
            doneSignal.wait (held, [&] { return ! finished.empty(); });
            index = finished.front();
            finished.pop_front();
        }

        report (results[(size_t) index]);
    }

    for (auto& w : workers)
        w.join();

    // Measures the rendering only, from just before the first worker starts until the last is
    // joined.
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    double audioSeconds = 0.0;
    int written = 0;
    juce::StringArray failures;

    for (const auto& r : results)
    {
        if (r.ok)
        {
            audioSeconds += r.summary.seconds;
            ++written;
        }
        else
        {
            failures.add (options.inputs.getReference (r.index).getFullPathName() + ": " + r.failure);
        }
    }

    if (! options.quiet)
        std::cout << "vx7-render: " << written << " of " << numFiles << (numFiles == 1 ? " file" : " files") << " written to "
                  << shown (dir.getFullPathName()) << ", " << juce::String (audioSeconds, 2) << " s of audio in "
                  << juce::String (elapsed, 2) << " s, " << juce::roundToInt (elapsed > 0.0 ? audioSeconds / elapsed : 0.0)
                  << "x real time, " << jobs << (jobs == 1 ? " file" : " files") << " at once" << std::endl;

    if (failures.isEmpty())
        return 0;

    std::cerr << "vx7-render: error: " << failures.size() << " of " << numFiles << (numFiles == 1 ? " file" : " files")
              << " failed:\n";
    for (const auto& f : failures)
        std::cerr << "  " << shown (f) << "\n";
    std::cerr.flush();

    // Reached when any file failed, including those refused before rendering.
    return 2;
}
