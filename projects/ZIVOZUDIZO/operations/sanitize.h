#pragma once

// What a drive behind an array controller can do to erase itself and how far
// a running erase has come. A controller that reports sanitize support
// answers for its drives (the identify record and the erase progress
// command); otherwise, where the capability masks and the controller's
// firmware family allow, SCSI or ATA commands go straight to the drive.
// Reading never changes the drive: no command here starts, stops or clears a
// sanitize. Failed commands are not reported; they leave the results as
// they were.

#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

class Sanitize : public Core::AttributePublisher {
public:
    // Reads everything at once, sending IDENTIFY PHYSICAL DRIVE itself when
    // the controller handles sanitize.
    explicit Sanitize(Schema::PhysicalDrive& drive);
    // The same with the identify record the caller already read (identified:
    // that command succeeded; a failed one counts as a zero record), so that
    // no second IDENTIFY PHYSICAL DRIVE is sent.
    Sanitize(Schema::PhysicalDrive& drive, const AnswerView& identify, bool identified);
    ~Sanitize() override;

    Sanitize(const Sanitize&) = delete;
    Sanitize& operator=(const Sanitize&) = delete;

    // Reads everything; record: the caller's identify record (null: send
    // IDENTIFY PHYSICAL DRIVE when the controller handles sanitize).
    void Initialize(const AnswerView* record = nullptr);

    // True when the sanitize page was present, else when the model (the 40
    // characters at byte 12 of the identify record) is on the sanitize list.
    bool IsWhitelistedDrive(const std::string& model) const;

    // The four outputs are left as they are unless a reader sets them: the
    // drive status ("ATTR_VALUE_STATUS_*"), the erase status, the erase
    // pattern and the percent complete.
    void GetEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                        std::uint16_t& percent);
    // BMIC 0xE5: the controller's erase state of this drive.
    void GetControllerEraseStatus(std::string& status, std::string& eraseStatus,
                                  std::string& pattern, std::uint16_t& percent);
    // By interface: REQUEST SENSE or SANITIZE STATUS EXT; nothing unless
    // direct access is allowed.
    void GetDirectEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                              std::uint16_t& percent);
    void GetSCSIEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                            std::uint16_t& percent);
    void GetATAEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                           std::uint16_t& percent);

    bool IsControllerSanitize() const { return controllerSanitize; }
    bool IsDirectAccessAllowed() const { return directAccess; }
    bool IsSanitizeSupported() const { return sanitizeSupported; }
    bool IsCryptoScrambleSupported() const { return cryptoScrambleSupported; }
    bool IsBlockEraseSupported() const { return blockEraseSupported; }
    bool IsOverwriteSupported() const { return overwriteSupported; }
    bool IsSanitizePagePresent() const { return sanitizePagePresent; }
    bool IsUnrestrictedExitSupported() const { return unrestrictedExitSupported; }
    bool IsLockFreezeSupported() const { return lockFreezeSupported; }
    bool IsLockAntifreezeSupported() const { return lockAntifreezeSupported; }
    bool HasFreezeError() const { return freezeError; }
    bool HasAntifreezeError() const { return antifreezeError; }
    // 0 none, 1 freeze, 2 anti-freeze, other unknown (3 when nothing was read).
    int GetLockState() const { return lockState; }
    std::uint16_t GetEraseTime() const { return eraseTime; }
    std::uint16_t GetCryptoEraseTime() const { return cryptoEraseTime; }

    void ReadFromIdentify(const AnswerView* record);
    void ReadDirect();
    void ReadSCSICapabilities();
    void ReadATACapabilities();

private:
    // The sanitize page (VPD page D0h, ATA log D0h page 0), counted only at
    // length 38h; the interface decides which of overwrite and block erase
    // it may report.
    void ReadSanitizePage(const AnswerView& page, bool overwriteRule, bool blockEraseRule);
    std::string DriveText(const std::string& name) const;

    Common::shared_ptr<Core::Device> self;
    Schema::PhysicalDrive& drive;
    Common::shared_ptr<Core::Device> controller;
    std::uint16_t deviceNumber;
    bool controllerSanitize = false;
    bool directAccess = false;
    bool sanitizeSupported = false;
    bool cryptoScrambleSupported = false;
    bool blockEraseSupported = false;
    bool overwriteSupported = false;
    bool sanitizePagePresent = false;
    bool unrestrictedExitSupported = false;
    bool lockFreezeSupported = false;
    bool lockAntifreezeSupported = false;
    bool antifreezeError = false;
    bool freezeError = false;
    int lockState = 3;
    std::uint16_t eraseTime = 0;
    std::uint16_t cryptoEraseTime = 0;
};

} // namespace Operations
