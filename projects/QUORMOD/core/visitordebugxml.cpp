/*
 * Writes a device tree as XML for diagnosis, starting from one root device and recursing through
 * its children and through each operation's capability tree. VisitorDebugXML::visit emits one
 * element per device, named by its type attribute. Inside it come the device's attributes, its
 * operations with their argument schemas, the operations it refused, its associations listed by
 * member unique IDs, and its children nested inside. The element is closed after all of these.
 * Every write goes to the one stream given at construction; with a null stream nothing is written.
 * ReenumerateDumpPath picks the file and WriteReenumerateDump runs the whole visit into it.
 */
#include "projects/QUORMOD/core/visitordebugxml.h"

#include "platform/HostPath.h"
#include "projects/COMMON/outputstreamtofile.h"
#include "projects/COMMON/xmlescape.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Core {

namespace {

// Attributes that say how to reach encrypted data: a dump is attached to
// bug reports, so their values never go into it.
bool IsSecretAttribute(const std::string& name) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    namespace PD = Interface::ZivozudIzo::PhysicalDrive;
    namespace LD = Interface::ZivozudIzo::LogicalDrive;
    // Compared by text, not by pointer, so an attribute name built elsewhere with the same
    // spelling is still hidden.
    static const char* const secrets[] = {
        AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION,
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER,
        PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME,
        LD::ATTR_NAME_ENCRYPTION_PASSWORD,
    };
    for (const char* secret : secrets) {
        if (name == secret) {
            return true;
        }
    }
    return false;
}

// Written in place of a secret attribute's value; the attribute's name still appears, so the dump
// shows that the value exists.
const char* const kHiddenValue = "(hidden)";

} // namespace

VisitorDebugXML::VisitorDebugXML(Common::shared_ptr<Common::OutputStream> stream)
    : stream(stream) {}

void VisitorDebugXML::WriteText(const std::string& text) {
    // Attribute mode everywhere: a tab or line end stays what it was in an
    // attribute value and reads the same in a text.
    stream->Write(Common::XmlEscaped(text, true));
}

OperationReturn VisitorDebugXML::visit(Device& device) {
    // Returned on every path, including a null stream where nothing is written, so a failed dump
    // never reads as a failed operation.
    const OperationReturn success(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    if (!stream) {
        return success;
    }
    Common::OutputStream& out = *stream;
    // Read once and reused for the closing tag, so the opening and closing names always match.
    const std::string type = device.GetAttribute(Interface::QUORMod::ATTR_NAME_TYPE);
    out.Write("<");
    WriteText(type);
    out.Write(">\n");

    for (const auto& attribute : device) {
        out.Write("<Attribute ");
        WriteText(attribute.first);
        out.Write("=\"");
        // Only device attributes pass through the secret check; the attributes of unavailable
        // operations and capabilities are written as they are.
        WriteText(IsSecretAttribute(attribute.first) ? std::string(kHiddenValue)
                                                     : attribute.second.ToString());
        out.Write("\" />\n");
    }

    // Taken once outside the loop because GetCapabilities wants the device as a shared pointer.
    const Common::shared_ptr<Device> self = device.GetSharedThis();
    for (auto it = device.OperationsBegin(); it != device.OperationsEnd(); ++it) {
        const Common::shared_ptr<DeviceOperation>& operation = *it;
        // A null entry in the operation list is skipped and leaves no element.
        if (!operation) {
            continue;
        }
        const Common::shared_ptr<Capability> capability = operation->GetCapabilities(self);
        out.Write("<Operation Name=\"");
        WriteText(operation->GetOperationName());
        out.Write("\">");
        // A capability with no children adds nothing, so such an operation shows as an empty
        // Operation element.
        if (capability && capability->ChildrenBegin() != capability->ChildrenEnd()) {
            VisitCapability(*capability);
        }
        out.Write("</Operation>\n");
    }

    for (auto it = device.UnavailableOperationsBegin(); it != device.UnavailableOperationsEnd();
         ++it) {
        out.Write("<UnavailableOperation ");
        if (*it) {
            for (const auto& attribute : **it) {
                out.Write(" ");
                WriteText(attribute.first);
                out.Write("=\"");
                WriteText(attribute.second.ToString());
                out.Write("\"");
            }
        }
        out.Write("/>\n");
    }

    for (auto it = device.AssociationsBegin(); it != device.AssociationsEnd(); ++it) {
        if (!*it) {
            continue;
        }
        DeviceAssociation& association = **it;
        out.Write("<Association name=\"");
        WriteText(association.GetName());
        out.Write("\">");
        for (auto member = association.DevicesBegin(); member != association.DevicesEnd();
             ++member) {
            out.Write("<device ");
            // A vocabulary constant, so it is written without escaping.
            out.Write(Interface::QUORMod::ATTR_NAME_UNIQUE_ID);
            out.Write("=\"");
            // A null member still gets a device element, with an empty unique ID.
            if (*member) {
                WriteText((*member)->GetAttribute(Interface::QUORMod::ATTR_NAME_UNIQUE_ID));
            }
            out.Write("\" />\n");
        }
        out.Write("</Association>\n");
    }

    // Depth first: each child's whole element, with its own children, is written before the next
    // child and inside this device's closing tag.
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        if (*it) {
            (void)visit(**it);
        }
    }

    out.Write("</");
    WriteText(type);
    out.Write(">\n");
    return success;
}

// Writes one capability element with its attributes inline and its children nested. It recurses
// the same way visit does, so the tree depth of the schema becomes the element depth.
void VisitorDebugXML::VisitCapability(Capability& capability) {
    if (!stream) {
        return;
    }
    Common::OutputStream& out = *stream;
    const std::string name = capability.GetName();
    out.Write("<");
    WriteText(name);
    for (const auto& attribute : capability) {
        out.Write(" ");
        WriteText(attribute.first);
        out.Write("=\"");
        WriteText(attribute.second.ToString());
        out.Write("\"");
    }
    out.Write(">\n");
    for (auto it = capability.ChildrenBegin(); it != capability.ChildrenEnd(); ++it) {
        if (*it) {
            VisitCapability(**it);
        }
    }
    out.Write("</");
    WriteText(name);
    out.Write(">\n");
}

std::filesystem::path ReenumerateDumpPath(const std::u16string& executablePath) {
    // An empty executable path yields an empty path, which WriteReenumerateDump takes as "write
    // nothing"; for example, "/opt/tool" becomes the host path of "/opt/tool.xml".
    if (executablePath.empty()) {
        return std::filesystem::path();
    }
    return platform::hostPath(executablePath + u".xml");
}

void WriteReenumerateDump(Common::shared_ptr<Device> root, const std::filesystem::path& path) {
    // Either missing input ends the call quietly, before any file is opened.
    if (!root || path.empty()) {
        return;
    }
    // The stream is shared with the visitor and lives only until this function returns.
    Common::shared_ptr<Common::OutputStream> stream(new Common::OutputStreamToFile(path, false));
    VisitorDebugXML visitor(stream);
    (void)visitor.visit(*root);
}

} // namespace Core
