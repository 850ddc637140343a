#pragma once

// One SEP's flash as a job: the download in the product's WRITE BUFFER mode,
// the reset that activates a deferred image, and the search for the SEP
// after its reset. The single-SEP flash drives the steps one by one on its
// own thread; the serial and parallel flashes run several jobs.

#include <cstdint>
#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/device.h"

namespace Schema {
class SEP;
}

namespace Operations {

// Who a SEP is on its controller, as far as IDENTIFY PHYSICAL DRIVE tells:
// enough to find it again after a reset, when its address may have changed.
struct SEPIdentity {
    std::string wwid;           // 16 upper-case hex digits; all zeros when unread
    std::string port;           // connector of the SEP's own path
    std::string activePathPort; // connector of the active path, when several
    std::uint8_t box = 0;       // 0: none
    std::uint8_t activePathBox = 0;
    std::string firmwareRevision; // decimal text as read; empty when not read
};

// "port:box" of the SEP's own path, else of its active path.
std::string FormatSEPLocationLabel(const SEPIdentity& identity);

// Finds a SEP again by WWID or by where it sits. Used by the enclosure
// firmware flash, which keeps no flash job.
class SEPLocation {
public:
    explicit SEPLocation(Common::shared_ptr<Core::Device> device);

    // Whether the SEP answers on its controller again. Always false for a
    // SEP on a host bus adapter, which has no controller to ask.
    bool Rediscover();

    Common::shared_ptr<Core::Device> device;
    std::string wwid;
    std::string port;
    std::string activePathPort;
    std::uint8_t box = 0;
    std::uint8_t activePathBox = 0;
    bool behindArrayController = false;
};

class SEPFlashThreadable : public Common::Synchronization::Threadable,
                           public Core::AttributePublisher {
public:
    SEPFlashThreadable(Common::shared_ptr<Core::Device> sep, const std::string& productKey,
                       const std::uint8_t* image, std::int32_t imageSize,
                       bool behindArrayController);
    ~SEPFlashThreadable() override;

    // The thread body: the download only (mode 0xEF also pauses first).
    void operator()() override;

    // Pauses (and resumes) the HBA's activity around the download of a SEP
    // on a CSMI adapter; nothing behind an array controller.
    virtual void PreFlash();
    virtual void Flash() = 0;
    virtual void ResetSEP();
    virtual bool RediscoverSEP();
    virtual void PostFlash();

    // A copy of the outcome so far.
    Core::OperationReturn GetResult() const { return result; }

protected:
    // One WRITE BUFFER download or reset into `into` (nothing while `into`
    // is a failure); true when it went through. The sense INFORMATION of a
    // failure is kept in `senseInformation`.
    bool SendWriteBuffer(std::uint32_t modeValue, const std::uint8_t* data, std::uint32_t size,
                         std::uint32_t pieceSize, Core::OperationReturn& into);
    void PublishSepUniqueId(Core::OperationReturn& into);
    bool IsResultStatus(const char* status) const;
    // Whether the job has an image to download; without one (size 0 or
    // less, or no bytes) the result names the size as an invalid argument,
    // so that nothing sent never reads as a flash done.
    bool HasImage();

    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> sep;
    std::string productKey;
    const std::uint8_t* image;
    std::int32_t imageSize;
    bool behindArrayController;
    std::uint32_t senseInformation = 0;
};

// Downloads and activates in one pass: WRITE BUFFER mode 7, 4096-byte pieces.
class Mode7SEPFlashThreadable : public SEPFlashThreadable {
public:
    Mode7SEPFlashThreadable(Common::shared_ptr<Core::Device> sep, const std::string& productKey,
                            const std::uint8_t* image, std::int32_t imageSize,
                            bool behindArrayController);
    void Flash() override;
};

// Downloads with WRITE BUFFER mode 0x0E in the product's piece size and
// leaves the activation to the SEP.
class ModeESEPFlashThreadable : public SEPFlashThreadable {
public:
    ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> sep, const std::string& productKey,
                            const std::uint8_t* image, std::int32_t imageSize,
                            std::int32_t transferSize, bool behindArrayController);
    void Flash() override;

private:
    std::int32_t transferSize;
};

// Downloads with mode 0x0E (plain or S-record text), resets with mode 0x0F
// and finds the SEP again on its controller.
class ModeEFSEPFlashThreadable : public SEPFlashThreadable {
public:
    ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> sep, const std::string& productKey,
                             const std::uint8_t* image, std::int32_t imageSize,
                             bool behindArrayController);
    void operator()() override;
    void Flash() override;
    void ResetSEP() override;
    bool RediscoverSEP() override;

    // "port:box" of the SEP's own path, else of its active path.
    std::string GetLocationLabel() const;
    const SEPIdentity& GetIdentity() const { return identity; }

private:
    std::uint16_t DeviceNumber() const;

    Schema::SEP* sepNode;
    SEPIdentity identity;
};

// Whether a product is downloaded as plain bytes (else as S-record text).
bool IsSEPPlainDownloadProduct(const std::string& productKey);

} // namespace Operations
