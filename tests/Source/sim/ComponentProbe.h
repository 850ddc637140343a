#pragma once

#include "Source/basecomp.h"

// The base component with its members in reach of the tests.
class ComponentProbe : public CBaseComponent {
public:
    using CBaseComponent::m_bNoOverwrite;
    using CBaseComponent::m_bRebootRequired;
    using CBaseComponent::m_bSilentSupported;
    using CBaseComponent::m_nInstallType;
    using CBaseComponent::m_nOSBuild;
    using CBaseComponent::m_nOSMajor;
    using CBaseComponent::m_nOSMinor;
    using CBaseComponent::m_nRequiredDiskSpaceKB;
    using CBaseComponent::m_sInfFile;
    using CBaseComponent::m_sInfSection;
    using CBaseComponent::m_sServiceName;
    using CBaseComponent::m_sTargetFile;
    using CBaseComponent::m_szPackageFile;
    using CBaseComponent::m_szShellExecuteDir;
    using CBaseComponent::m_szShellExecuteFile;
    using CBaseComponent::m_vPnPDevices;
    using CBaseComponent::m_vScsiDevices;
    using CBaseComponent::m_vSupportedDevices;
    using CBaseComponent::m_vSupportedOS;
};
