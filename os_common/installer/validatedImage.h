#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Corvane {

// The firmware image of the component as discovery saw it, for the roads
// that hand a file to a library or a tool which read it themselves, later,
// and possibly more than once.
//
// fingerprint() is taken at discovery. At the flash a ValidatedImage reads
// the file once more: when its bytes still match the fingerprint they are
// written to a private copy beside it (under a name no file had, claimed by
// creating it, so that no other file is written over or removed), which the
// road is given instead, so
// that what is sent is what was checked whatever happens to the file while
// the road runs. When they differ (the file was replaced or rewritten after
// discovery) nothing is to be flashed from it. A file that could not be read
// at discovery and still cannot is left to the road, which reports it: the
// road is given a name that holds nothing, never the file itself, which may
// be readable by the time the road reads it.
class ValidatedImage {
public:
    // Size and CRC-32 of the file's bytes; empty when it cannot be read.
    static std::string fingerprint(const std::string& path);
    // The same of bytes already in memory: what fingerprint() gives for a
    // file that holds them.
    static std::string fingerprint(const std::uint8_t* data, std::uint64_t size);
    // The fingerprints of the image files of a folder, by name: every file
    // the flash tasks may pick there at the flash (a firmware image file's
    // name, or an image a controller takes by its enclosure).
    static std::map<std::string, std::string> folderFingerprints(const std::string& folder);
    // Whether the bytes a flash task read from the image file of the given
    // name are the ones discovery saw there (discovered: folderFingerprints
    // at discovery). A name discovery did not list is a file that came into
    // the folder since; one that could not be read then was never checked:
    // neither is what discovery saw.
    static bool sameAsDiscovered(const std::map<std::string, std::string>& discovered,
                                 const std::string& name, const std::uint8_t* data,
                                 std::uint64_t size);

    // path: the image as the road names it; discovered: its fingerprint at
    // discovery.
    ValidatedImage(const std::string& path, const std::string& discovered);
    // Removes the private copy.
    ~ValidatedImage();
    ValidatedImage(const ValidatedImage&) = delete;
    ValidatedImage& operator=(const ValidatedImage&) = delete;

    // False when the file changed since discovery.
    bool unchanged() const { return same; }
    // The file to flash from: the private copy. When there is nothing to
    // copy (the file could not be read either time) or the copy could not be
    // written, the copy's name, which then holds nothing: the road fails to
    // read it rather than read the unchecked file later. Should anything stay
    // under that name, unchanged() is false instead.
    const std::string& path() const { return flashPath; }

private:
    // A new name beside the image's path, claimed by creating it empty; ""
    // when none could be.
    static std::string claimCopyName(const std::string& path);
    // Makes path() a name that holds nothing, or unchanged() false.
    void pointAtNothing(const std::string& path);

    bool same = true;
    std::string flashPath;
    std::string copyPath;
};

} // namespace Corvane
