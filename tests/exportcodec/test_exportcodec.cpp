// ctest-labels: tsan
// Export jobs run by the real pool on generated camera files, with a
// recording owner in place of the main window.

#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "exportcodec/exportcodec.h"
#include "ffmpeg/sphericalmetadata.h"
#include "support/exportowner.h"
#include "support/panoramacompare.h"
#include "support/filelock.h"
#include "support/filesizelimit.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

// The main window's side: progress and warnings as they would be posted,
// and the pool's callbacks.
using Owner = testsupport::RecordingExportOwner;
using testsupport::recordFor;

// Each test gets a fresh folder `dir_` for its sources and outputs, a temporary HOME, and a pool
// that reports to the recording owner `owner_`. Tests block on `owner_.waitFor` until the owner
// has seen the expected number of ended jobs, then check the progress, warnings and files it
// recorded.
class ExportJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME is pointed at a throwaway folder, with overwrite set, so anything the export code
        // resolves from HOME lands there and not in the real home of the user running the tests.
        home_ = std::make_unique<TempDir>("home");
        setenv("HOME", home_->path().c_str(), 1);
        // The pool keeps a pointer to `owner_`, which is declared before `pool_` and so is
        // destroyed after it.
        pool_ = std::make_unique<CExportThreadPool>(&owner_, 8);
        // Every test submits jobs, so a pool that fails to start stops the test here.
        ASSERT_TRUE(pool_->Start(0, 1));
    }
    // Resetting the pool first stops its work while `owner_` and the folders it writes to still
    // exist, whatever the member destruction order would otherwise do.
    void TearDown() override { pool_.reset(); }

    LONG submit(const std::filesystem::path& source, const std::string& outputName)
    {
        // The test keeps no pointer to the job after submitting it.
        auto* job = new CExportCodecPoolJob(recordFor(source, dir_.path(), outputName), &owner_, FALSE);
        LONG index = 0;
        // This is EXPECT and not ASSERT, so a refused submission still returns, and the index it
        // returns is 0.
        EXPECT_TRUE(pool_->SubmitJob(job, &index));
        return index;
    }

    // This writes a generated 256 × 128 camera video of `frames` frames into the test folder and
    // returns its full path. The frame count sets how long the transcode runs.
    std::string makeVideo(const std::string& name, int frames)
    {
        camgen::CameraVideoOptions options;
        options.width = 256;
        options.height = 128;
        options.frameCount = frames;
        const std::string path = dir_.file(name);
        EXPECT_TRUE(camgen::writeCameraVideo(path, camgen::makeTestScene(256, 128), options));
        return path;
    }

    // Hidden staged outputs left in the folder.
    std::vector<std::string> stagedFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            // Only the folder's top level is scanned, and a leading dot is what marks a staged
            // output. Final names in these tests never start with one.
            if (name.front() == '.')
                names.push_back(name);
        }
        return names;
    }

    // The folder exists from construction, before SetUp runs, and is shared by every helper that
    // takes a file name.
    TempDir dir_{"exportjob"};
    std::unique_ptr<TempDir> home_;
    Owner owner_;
    std::unique_ptr<CExportThreadPool> pool_;
};

} // namespace

// An 8-frame video is short enough that the job ends soon after it is submitted.
TEST_F(ExportJob, AVideoEndsWithItsSphericalBoxAndOneFinalProgress)
{
    const std::string source = makeVideo("VID_0001.MP4", 8);
    const LONG job = submit(source, "out.mp4");
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == 1; }));
    // The last progress must be Done, and Done must be posted exactly once, not again by a later
    // step.
    EXPECT_EQ(owner_.lastProgress(job), kExportProgressDone);
    EXPECT_EQ(owner_.countOf(job, kExportProgressDone), 1);
    EXPECT_TRUE(owner_.warnings().empty());
    const std::string out = dir_.file("out.mp4");
    const std::string probe = testsupport::runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=projection -of csv=p=0 " + testsupport::shellQuote(out));
    EXPECT_NE(probe.find("equirectangular"), std::string::npos) << probe;
    // The file must end in an 8-byte box: a big-endian size of 8 followed by the four characters
    // shown. This is the end marker written after the spherical box.
    EXPECT_EQ(testsupport::readFile(out).substr(std::filesystem::file_size(out) - 8), std::string("\0\0\0\x08ulvo", 8));
}

TEST_F(ExportJob, PausingHoldsTheEndAndCancellingRemovesTheOutput)
{
    // 240 frames keep the transcode running long enough to pause it mid-way.
    const std::string source = makeVideo("long.mp4", 240);
    const LONG job = submit(source, "paused.mp4");
    // Waiting for the first progress ensures that the job has started before it is paused.
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.lastProgress(job) >= 0; }));
    ASSERT_TRUE(pool_->PauseJob(job));
    const int atPause = owner_.lastProgress(job);
    // Transcoding goes on while the job's poll is held: progress climbs, but
    // no end is posted.
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.lastProgress(job) > atPause; }));
    // The wait gives a wrongly posted end time to arrive before the count of Done is checked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(owner_.countOf(job, kExportProgressDone), 0);
    ASSERT_TRUE(pool_->ResumeJob(job));
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == 1; }));
    EXPECT_EQ(owner_.lastProgress(job), kExportProgressDone);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("paused.mp4")));

    // The second job reuses the same source, so the pool must accept a new job after the first has
    // ended.
    const LONG cancelled = submit(source, "cancelled.mp4");
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.lastProgress(cancelled) >= 0; }));
    ASSERT_TRUE(pool_->CancelJob(cancelled));
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == 2; }));
    // A cancelled job still posts Done as its last progress. It is the missing output and the
    // absence of a warning that tell it apart from a success.
    EXPECT_EQ(owner_.lastProgress(cancelled), kExportProgressDone);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("cancelled.mp4")));
    EXPECT_TRUE(owner_.warnings().empty()) << "a cancel is not a failure";
}

TEST_F(ExportJob, APausedExportIsStagedAndACancelLeavesNothing)
{
    const std::string source = makeVideo("held.mp4", 240);
    const LONG job = submit(source, "held-out.mp4");
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.lastProgress(job) >= 0; }));
    ASSERT_TRUE(pool_->PauseJob(job));
    // The pause holds only the job's end: the transcoder writes the whole
    // file meanwhile, under a hidden name, never under the final one.
    const std::string out = dir_.file("held-out.mp4");
    int checks = 0;
    // This returns "none" unless exactly one staged file exists. Otherwise it returns ffprobe's
    // decoded frame count for that file, followed by a newline.
    const auto frames = [&] {
        const std::vector<std::string> staged = stagedFiles();
        if (staged.size() != 1)
            return std::string("none");
        return testsupport::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=nb_read_frames -of default=nw=1:nk=1 " +
                                       testsupport::shellQuote(dir_.file(staged[0])));
    };
    // Written, it is held, and its hold leaves the bytes written so far
    // free: a share with mandatory locks lets the writers write them.
    const auto heldWithItsBytesFree = [&] {
        const std::vector<std::string> staged = stagedFiles();
        // Before the transcoder creates the file, or while it is still empty, there is nothing to
        // check, and this poll does not count.
        if (staged.size() != 1)
            return;
        const std::string path = dir_.file(staged[0]);
        std::error_code error;
        const auto written = static_cast<off_t>(std::filesystem::file_size(path, error));
        if (error || written == 0)
            return;
        // The range holding the bytes written so far must be lockable from a separate open. The
        // call with a zero length must be refused, which shows the job holds a lock.
        EXPECT_TRUE(testsupport::lockableFromAnotherOpen(path, 0, written)) << written << " bytes";
        EXPECT_FALSE(testsupport::lockableFromAnotherOpen(path, 0, 0)) << "not held";
        // This counts only the polls that actually checked a non-empty staged file.
        ++checks;
    };
    // The loop polls every 200 ms until the staged file holds all 240 frames, or until two minutes
    // have passed. At each poll the final name must not yet exist.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (frames() != "240\n" && std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(std::filesystem::exists(out)) << "the final name appeared before the end";
        heldWithItsBytesFree();
        std::this_thread::sleep_for(200ms);
    }
    // A last check after the file is complete catches a short run in which no poll saw a non-empty
    // file.
    heldWithItsBytesFree();
    EXPECT_GE(checks, 1);
    ASSERT_EQ(frames(), "240\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    {
        // Outside `waitFor` the count of ended jobs is read under the owner's mutex, since the
        // pool's thread updates it and this test runs under tsan.
        std::lock_guard lock(owner_.mutex_);
        EXPECT_EQ(owner_.ended(), 0) << "a paused job ends only when resumed or cancelled";
    }
    // Cancelling a paused job must end it, remove the staged file and post no warning.
    ASSERT_TRUE(pool_->CancelJob(job));
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(stagedFiles().empty()) << "the staged file stayed";
    EXPECT_TRUE(owner_.warnings().empty()) << "a cancel is not a failure";
}

namespace {

// A job whose spherical box cannot be written.
class NoBoxJob : public CExportCodecPoolJob {
public:
    using CExportCodecPoolJob::CExportCodecPoolJob;

protected:
    // This reports failure without writing an error string, so the job fails only after
    // transcoding has finished.
    bool MarkSpherical(const CString&, std::string*) override { return false; }
};

// An owner that cancels each export as it is about to end.
class CancellingOwner : public Owner {
public:
    // Refusing every claim is what cancels each export just before it ends.
    bool ClaimExportEnd(int) override { return false; }
};

} // namespace

TEST_F(ExportJob, AVideoWhoseSphericalBoxFailsEndsFailedWithNoOutput)
{
    const std::string source = makeVideo("VID_0003.mp4", 8);
    // The subclass is submitted directly, since `submit` only builds the base job.
    auto* job = new NoBoxJob(recordFor(source, dir_.path(), "nobox.mp4"), &owner_, FALSE);
    LONG index = 0;
    ASSERT_TRUE(pool_->SubmitJob(job, &index));
    ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == 1; }));
    EXPECT_EQ(owner_.lastProgress(index), kExportProgressFailed);
    EXPECT_EQ(owner_.countOf(index, kExportProgressDone), 0);
    ASSERT_EQ(owner_.warnings().size(), 1u);
    // The single warning must name the spherical step as the cause.
    EXPECT_NE(ToUtf8(owner_.warnings()[0]).find("spherical"), std::string::npos) << ToUtf8(owner_.warnings()[0]);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("nobox.mp4")));
    // Neither the final output nor a staged copy may survive a failed box write.
    EXPECT_TRUE(stagedFiles().empty());
}

TEST_F(ExportJob, AnExportCancelledAsItEndsLeavesNothing)
{
    // The owner's answer decides: a video and a photo cancelled between
    // their last byte and their end are not left under their final names.
    CancellingOwner owner;
    // This pool is declared after `owner` on the stack, so it is destroyed first. It is separate
    // from the fixture's pool because it needs the cancelling owner.
    CExportThreadPool pool(&owner, 8);
    ASSERT_TRUE(pool.Start(0, 1));
    const std::string video = makeVideo("VID_0004.mp4", 8);
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(256, 128), 256, 128);
    ASSERT_TRUE(camgen::writeCameraPhoto(dir_.file("IMG_0004.jpg"), frame, camgen::CameraPhotoMarkers{}));
    for (const char* name : {"VID_0004.mp4", "IMG_0004.jpg"}) {
        SCOPED_TRACE(name);
        const std::string output = std::string("cancelled-") + name;
        auto* job = new CExportCodecPoolJob(recordFor(dir_.file(name), dir_.path(), output), &owner, FALSE);
        LONG index = 0;
        ASSERT_TRUE(pool.SubmitJob(job, &index));
        // Done is posted even though the end is then refused by the owner.
        ASSERT_TRUE(owner.waitFor([&] { return owner.lastProgress(index) == kExportProgressDone; }));
        // This compares the ended count with the job index. It holds only if the nth job submitted
        // to this fresh pool gets index n, so the video is 1 and the photo is 2.
        ASSERT_TRUE(owner.waitFor([&] { return owner.ended() == static_cast<int>(index); }));
        EXPECT_FALSE(std::filesystem::exists(dir_.file(output)));
    }
    // Both cancelled jobs must also have removed their hidden staged files.
    EXPECT_TRUE(stagedFiles().empty());
    EXPECT_TRUE(owner.warnings().empty());
}

// Every write of a video export counts to its last byte, the trailer's
// and the spherical box's rewrite at the very end of the file included:
// cut anywhere, the export fails saying why and leaves nothing; let
// through, it ends as it would without a limit.
TEST_F(ExportJob, AVideoExportCutShortByTheFileSizeLimitFailsSayingWhyAndLeavesNothing)
{
    // Noise keeps the bitrate up: a few frames outgrow FFmpeg's write
    // buffer, so that packets are written, and cut, while transcoding.
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 12;
    // Each byte is XORed with the low six bits of a generator seeded by the frame number. This
    // makes the noise deterministic and keeps the encoder from compressing frames to almost
    // nothing.
    options.decorateFrame = [](int frame, camgen::RGBAImage& image) {
        std::mt19937 noise(static_cast<unsigned>(frame));
        for (std::uint8_t& value : image.pixels)
            value = static_cast<std::uint8_t>(value ^ (noise() & 0x3F));
    };
    const std::string source = dir_.file("VID_0005.mp4");
    ASSERT_TRUE(camgen::writeCameraVideo(source, camgen::makeTestScene(256, 128), options));
    int ended = 0;
    // The ended counter is raised before waiting, so each call waits for exactly its own job's
    // end. The call returns that job's last progress.
    const auto exportInto = [&](const TempDir& folder) {
        auto* job = new CExportCodecPoolJob(recordFor(source, folder.path(), "out.mp4"), &owner_, FALSE);
        LONG index = 0;
        EXPECT_TRUE(pool_->SubmitJob(job, &index));
        ++ended;
        EXPECT_TRUE(owner_.waitFor([&] { return owner_.ended() == ended; }));
        return owner_.lastProgress(index);
    };
    const auto same = [](const std::string& a, const std::string& b) {
        // cmp exits with 0 only when the two files are byte-identical.
        return testsupport::runShell("cmp " + testsupport::shellQuote(a) + " " + testsupport::shellQuote(b)) == 0;
    };

    TempDir whole("whole"), again("again");
    ASSERT_EQ(exportInto(whole), kExportProgressDone);
    ASSERT_EQ(exportInto(again), kExportProgressDone);
    const std::string reference = whole.file("out.mp4");
    // The two exports must be identical, or a successful capped export could not be compared with
    // the reference.
    ASSERT_TRUE(same(reference, again.file("out.mp4"))) << "two exports of one video differ";
    ASSERT_TRUE(owner_.warnings().empty());
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(reference));
    ASSERT_GT(size, rlim_t{256} * 1024) << "the video fits FFmpeg's write buffer: only its trailer writes it";
    // The transcoder's file ends where the box and the end marker begin.
    const rlim_t transcoded = size - spherical::kBoxSize - 8;

    // The list covers 5 spread limits, 16 limits stepping back from the end (2048, 1920, …, 128
    // bytes short), then size − 1 and size itself: 23 limits in all. The unsigned `back` stops
    // after 128, because 128 − 128 is 0.
    std::vector<rlim_t> limits = {size / 10, size / 2, size * 9 / 10, transcoded - 1, transcoded};
    for (rlim_t back = 2048; back > 0; back -= 128)
        limits.push_back(size - back);
    limits.push_back(size - 1);
    limits.push_back(size);
    int successes = 0;
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " of " + std::to_string(size) + " bytes");
        TempDir folder("limited");
        const size_t warningsBefore = owner_.warnings().size();
        int result = 0;
        {
            // The cap is lifted when `cap` leaves this block, before the folder listing and cmp
            // run.
            testsupport::ScopedFileSizeLimit cap(limit);
            ASSERT_TRUE(cap.ok());
            result = exportInto(folder);
        }
        const std::vector<CString> warnings = owner_.warnings();
        // A capped export that succeeds must add no warning and leave only out.mp4, identical to
        // the reference.
        if (result == kExportProgressDone) {
            ++successes;
            EXPECT_EQ(warnings.size(), warningsBefore);
            EXPECT_EQ(testsupport::fileNames(folder.path()), std::vector<std::string>{"out.mp4"});
            EXPECT_TRUE(same(reference, folder.file("out.mp4")));
        } else {
            EXPECT_EQ(result, kExportProgressFailed);
            ASSERT_EQ(warnings.size(), warningsBefore + 1);
            const std::string text = ToUtf8(warnings.back());
            // The warning starts with the source file's name and the failure line, and it contains
            // the system's text for a file that is too large.
            EXPECT_TRUE(text.starts_with("VID_0005.mp4: TransCoding Failed\n")) << text;
            EXPECT_NE(text.find(std::strerror(EFBIG)), std::string::npos) << text;
            EXPECT_TRUE(testsupport::fileNames(folder.path()).empty());
        }
    }
    // Every limit below the full size cuts some write, so only the last one may succeed.
    EXPECT_EQ(successes, 1) << "only the full size lets the export through";
}

TEST(ExportKind, OnlyNamesEndingInTheVideoOrPhotoExtensionAreExported)
{
    // Matching is case-insensitive and looks only at the last extension, which must be .mp4 or
    // .jpg. A trailing space, a bare "mp4", an empty name and .jpeg are all refused.
    const std::pair<const wchar_t*, ExportKind> cases[] = {
        {L"VID_0001.mp4", ExportKind::kVideo}, {L"VID_0001.MP4", ExportKind::kVideo},
        {L"IMG_0001.jpg", ExportKind::kPhoto}, {L"IMG_0001.JpG", ExportKind::kPhoto},
        {L"clip.mp4.png", ExportKind::kNone},  {L"IMG.jpg.jpeg", ExportKind::kNone},
        {L"photo.jpeg", ExportKind::kNone},    {L"poster.png", ExportKind::kNone},
        {L"mp4", ExportKind::kNone},           {L"", ExportKind::kNone},
        {L"a.mp4 ", ExportKind::kNone},        {L"x.mp4.jpg", ExportKind::kPhoto},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(GetExportKind(name), kind) << ToUtf8(CString(name));
}

TEST_F(ExportJob, EveryJobEndsWithATerminalResult)
{
    // Each of these files has content that is not valid media, and two of them have extensions
    // that are not exported.
    testsupport::writeFile(dir_.file("broken.mp4"), "not a movie");
    testsupport::writeFile(dir_.file("picture.png"), "png");
    testsupport::writeFile(dir_.file("picture.jpeg"), "jpeg");
    testsupport::writeFile(dir_.file("broken.jpg"), "not a photo");
    const camgen::RGBAImage scene = camgen::makeTestScene(256, 128);
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(scene, 256, 128);
    camgen::CameraPhotoMarkers photo;
    ASSERT_TRUE(camgen::writeCameraPhoto(dir_.file("photo.jpg"), frame, photo));

    struct Case {
        const char* source;
        const char* output;
        int result;
        bool outputExists;
        size_t warnings;
    };
    // Files with an extension that is not exported end Done with no output and no warning. Broken
    // media ends Failed with one warning. Only the valid photo produces a file.
    const Case cases[] = {
        {"broken.mp4", "broken-out.mp4", kExportProgressFailed, false, 1},
        {"picture.png", "png-out.png", kExportProgressDone, false, 0},
        {"picture.jpeg", "jpeg-out.jpeg", kExportProgressDone, false, 0},
        {"broken.jpg", "broken-out.jpg", kExportProgressFailed, false, 1},
        {"photo.jpg", "photo-out.jpg", kExportProgressDone, true, 0},
    };
    int ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const size_t warningsBefore = owner_.warnings().size();
        const LONG job = submit(dir_.file(c.source), c.output);
        ++ended;
        ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == ended; }));
        EXPECT_EQ(owner_.lastProgress(job), c.result);
        EXPECT_EQ(std::filesystem::exists(dir_.file(c.output)), c.outputExists);
        ASSERT_EQ(owner_.warnings().size() - warningsBefore, c.warnings);
        if (c.warnings > 0) {
            // One message: the file's name, then what went wrong.
            const CString text = owner_.warnings().back();
            const CString prefix = CString(c.source) + L": TransCoding Failed";
            // Only the start of the warning is compared, because the reason that follows varies by
            // file.
            EXPECT_EQ(text.Left(prefix.GetLength()), prefix) << ToUtf8(text);
        }
    }
}

// The owner's "Level with gyro data" reaches a photo export: a photo taken
// by a tilted camera comes out as the level scene with it and tilted
// without it.
TEST_F(ExportJob, ThePhotoIsLevelledExactlyWhenTheOwnerAsks)
{
    constexpr int kWidth = 512, kHeight = 256, kPoleRows = 8;
    const camgen::RGBAImage scene = camgen::makeTestScene(kWidth, kHeight);
    // This tilt combines a 90° turn about y with a 20° turn (π/9) about x, and is written into the
    // photo as gyro data in its user comment.
    const camgen::Mat3 tilt = camgen::multiply(camgen::rotationAboutAxis({0, 1, 0}, std::numbers::pi / 2),
                                               camgen::rotationAboutAxis({1, 0, 0}, std::numbers::pi / 9));
    camgen::CameraPhotoMarkers markers;
    markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt));
    const std::string source = dir_.file("IMG_0001.jpg");
    ASSERT_TRUE(camgen::writeCameraPhoto(source, camgen::renderFisheyeFrame(scene, kWidth, kHeight, &tilt), markers,
                                         {}, 98));
    const auto decode = [](const std::string& path) {
        const std::string raw =
            testsupport::runCommand("ffmpeg -v error -i " + testsupport::shellQuote(path) + " -f rawvideo -pix_fmt rgba -");
        return testsupport::Panorama{kWidth, kHeight, std::vector<std::uint8_t>(raw.begin(), raw.end())};
    };
    const testsupport::Panorama level{scene.width, scene.height, scene.pixels};

    int ended = 0;
    for (const bool gyro : {true, false}) {
        SCOPED_TRACE(gyro ? "levelling" : "as shot");
        // The owner's setting is changed before each submission, so each job sees the value for
        // its own case.
        owner_.gyro = gyro;
        const std::string output = gyro ? "levelled.jpg" : "as-shot.jpg";
        const LONG job = submit(source, output);
        ++ended;
        ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == ended; }));
        EXPECT_EQ(owner_.lastProgress(job), kExportProgressDone);
        const double match = testsupport::psnr(decode(dir_.file(output)), level, kPoleRows);
        if (gyro) {
            // With levelling the output must come within 27 dB PSNR of the untilted scene. Without
            // it, it must stay below 20 dB, so the tilt really is left in.
            EXPECT_GE(match, 27.0);
        } else {
            EXPECT_LT(match, 20.0);
        }
    }
    EXPECT_TRUE(owner_.warnings().empty());
}

// A photo that needs no stitching is exported as it is, tagged a 360°
// panorama: a phone's 16:9 photo is refused with its reason and leaves
// nothing, while a 2:1 one from the same phone is exported as before.
TEST_F(ExportJob, APhotoThatNeedsNoStitchingIsExportedOnlyWhenItCanBeAPanorama)
{
    // Phones write SceneType 1, "directly photographed".
    camgen::CameraPhotoMarkers phone;
    phone.make = "Pixel 7";
    // A SceneType of 1 marks the photo as one that needs no stitching.
    phone.sceneType = 1;
    struct Case {
        const char* source;
        int width, height;
        const char* warning; // nullptr: exported
    };
    // The 16:9 photo is refused with an exact two-line message giving its size. The 2:1 photo is
    // exported.
    const Case cases[] = {
        {"IMG_16x9.jpg", 1920, 1080,
         "IMG_16x9.jpg: TransCoding Failed\n"
         "it is not a 360° photo: it is 1920 × 1080, and a 360° panorama is twice as wide as it is high"},
        {"IMG_2x1.jpg", 512, 256, nullptr},
    };
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(camgen::writeCameraPhoto(dir_.file(c.source), camgen::makeTestScene(c.width, c.height), phone));
        const size_t warningsBefore = owner_.warnings().size();
        const std::string output = std::string("out-") + c.source;
        const LONG job = submit(dir_.file(c.source), output);
        ++ended;
        ASSERT_TRUE(owner_.waitFor([&] { return owner_.ended() == ended; }));
        const std::vector<CString> warnings = owner_.warnings();
        if (c.warning != nullptr) {
            EXPECT_EQ(owner_.lastProgress(job), kExportProgressFailed);
            EXPECT_FALSE(std::filesystem::exists(dir_.file(output)));
            ASSERT_EQ(warnings.size(), warningsBefore + 1);
            EXPECT_EQ(ToUtf8(warnings.back()), c.warning);
        } else {
            EXPECT_EQ(owner_.lastProgress(job), kExportProgressDone);
            EXPECT_EQ(warnings.size(), warningsBefore);
            // The exported photo must carry the panorama tags with its own size, and must keep the
            // original Make.
            EXPECT_EQ(testsupport::runCommand("exiftool -s -s -s -n -XMP-GPano:ProjectionType "
                                              "-XMP-GPano:UsePanoramaViewer -XMP-GPano:FullPanoWidthPixels "
                                              "-XMP-GPano:FullPanoHeightPixels -IFD0:Make " +
                                              testsupport::shellQuote(dir_.file(output))),
                      "equirectangular\nTrue\n512\n256\nPixel 7\n");
        }
        // Whether the export succeeds or is refused, no staged file may be left behind.
        EXPECT_TRUE(stagedFiles().empty());
    }
}
