/*
 * Associates an array with the physical drives its drive maps name, labelling each link as a data,
 * spare or transient data drive. visit finds the parent controller and hands AssociateFromRoot
 * three instances of one predicate, each bound to a different map getter of Schema::Array. A
 * candidate drive matches when the bit at its device number is set in that map. Without a parent
 * controller no search runs, but success is still returned.
 */
#include "projects/ZIVOZUDIZO/operations/associationarrayphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// A drive of the array whose bit is set in one of the array's drive maps.
class ArrayMapPredicate : public AssociationPredicate {
public:
    using MapOf = PhysicalDriveMap& (Schema::Array::*)();
    ArrayMapPredicate(const std::string& name, MapOf mapOf)
        : AssociationPredicate(name, ON_VISITED | ON_CANDIDATE), mapOf(mapOf) {}
    // Both sides must have the concrete schema types; any other pair fails before a map is read.
    bool Matches(DevicePtr visited, DevicePtr candidate) override {
        auto* array = dynamic_cast<Schema::Array*>(visited.get());
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(candidate.get());
        if (array == nullptr || drive == nullptr) {
            return false;
        }
        const PhysicalDriveMap& map = (array->*mapOf)();
        const std::uint64_t n = drive->GetDeviceNumber();
        const unsigned char* bits = map.GetData();
        // Bit n sits in byte n/8 at position n%8, least significant first. For n = 10 that is bit
        // 2 of byte 1. With a 2-byte map, any n of 16 or more fails instead of reading past the
        // data.
        return bits != nullptr && n < map.GetSize() * 8 && (bits[n / 8] >> (n % 8) & 1u) != 0;
    }

private:
    MapOf mapOf;
};

} // namespace

AssociationArrayPhysicalDrive::AssociationArrayPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayPhysicalDrive::~AssociationArrayPhysicalDrive() = default;

Core::OperationReturn AssociationArrayPhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        ArrayMapPredicate data(PD::ASSOCIATION_DATA_DRIVE, &Schema::Array::GetDataDriveMap);
        ArrayMapPredicate spare(PD::ASSOCIATION_SPARE_DRIVE, &Schema::Array::GetSpareDriveMap);
        ArrayMapPredicate transient(PD::ASSOCIATION_TRANSIENT_DATA_DRIVE,
                                    &Schema::Array::GetTransientDataDriveMap);
        // The list holds raw pointers to the stack predicates, which live until AssociateFromRoot
        // returns.
        PredicateList predicates;
        predicates.PushBack(&data);
        predicates.PushBack(&spare);
        predicates.PushBack(&transient);
        AssociateFromRoot(self, predicates, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationArrayPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::Array::OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE;
}

} // namespace Operations
