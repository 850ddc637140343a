/*
 * Holds the installer's user-facing messages, each as six strings with one slot per language, and
 * picks the text to show for a language code. GetLanguageIndex turns a code into a slot number.
 * SelectLanguageText uses that number to choose between a message's Japanese slot and its English
 * slot 0. ZLK_MESSAGES lists the messages so they can be reached by index.
 */
#include "Source/LocalizedMessages.h"

#include "Source/Str.h"

namespace {

// Each English text is named once and reused in slot 0 of its message and in every slot that has
// no translation of its own.
const char16_t kNoSupportedDevicesEn[] = u"No supported devices were specified.";
const char16_t kInstallErrorEn[] = u"An error occurred during installation.";
const char16_t kNoDevicesFoundEn[] = u"No devices were found to install.";
const char16_t kInstallFailedOnDeviceEn[] =
    u"Installation failed on at least one device.  One of the devices may have been deleted "
    u"through Device Manager and a reboot may be necessary to complete the driver installation "
    u"for this device.";
const char16_t kShellExecuteErrorEn[] = u"An error occurred during the ShellExecute command.";
const char16_t kBadInfTypeEn[] = u"Unknown INF file type -- installation will not continue.";
// The last three messages end in a carriage return and line feed in every language, so the line
// break comes with the text whichever slot is used.
const char16_t kOsNotSupportedEn[] = u"The OS is not supported.\r\n";
const char16_t kNotEnoughDiskSpaceEn[] =
    u"There is not enough disk space to install this component.\r\n";
const char16_t kMarkedForRemovalEn[] =
    u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n";

} // namespace

// Slots follow GetLanguageIndex: 0 English, 1 French, 2 Italian, 3 German, 4 Spanish, 5 Japanese.
// Here slot 2 repeats the English text.
ZlkMessage MSG_NO_SUPPORTED_DEVICES = {
    kNoSupportedDevicesEn,
    u"Aucun périphérique pris en charge n'a été spécifié",
    kNoSupportedDevicesEn,
    u"Es wurden keine unterstützten Treiber angegeben",
    u"No se especificó ningún dispositivo compatible.",
    u"サポートされているデバイスが指定されていません。",
};

ZlkMessage MSG_INSTALL_ERROR = {
    kInstallErrorEn,
    u"Erreur lors de l'installation",
    kInstallErrorEn,
    u"Während der Installation ist ein Fehler aufgetreten",
    u"Se produjo un error durante la instalación.",
    u"インストール中にエラーが発生しました。",
};

ZlkMessage MSG_NO_DEVICES_FOUND = {
    kNoDevicesFoundEn,
    u"Pas de périphérique à installer",
    kNoDevicesFoundEn,
    u"Es wurden keine zu installierenden Geräte gefunden",
    u"No se encontró ningún dispositivo para instalar.",
    u"インストールするデバイスが見つかりませんでした。",
};

// The only message whose slot 2 holds Italian text rather than the English copy.
ZlkMessage MSG_INSTALL_FAILED_ON_DEVICE = {
    kInstallFailedOnDeviceEn,
    u"L'installation a échoué sur un périphérique au moins. Il se peut que l'un des périphériques "
    u"ait été supprimé via le Gestionnaire de périphériques et qu'un réamorçage soit nécessaire "
    u"pour achever l'installation du pilote de ce périphérique.",
    u"Installazione non riuscita su almeno un dispositivo. Uno dei dispositivi potrebbe essere "
    u"stato eliminato da Gestione periferiche e potrebbe essere necessario riavviare il computer "
    u"per completare l'installazione del driver per questo dispositivo.",
    u"Die Installation auf mindestens einem Gerät ist fehlgeschlagen. Vielleicht wurde ein Gerät "
    u"im Geräte-Manager gelöscht, und der Computer muß zur vollständigen Installation des "
    u"Treibers für dieses Gerät neu gestartet werden.",
    u"La instalación ha fallado en un dispositivo como mínimo.  Quizá uno de los dispositivos se "
    u"ha eliminado mediante el Administrador de dispositivos y es necesario volver a arrancar "
    u"para finalizar la instalación del controlador de este dispositivo.",
    u"1つ以上のデバイスでインストールが失敗しました。デバイスのうちの1つがデバイス "
    u"マネージャによって削除された可能性があり、このデバイスのドライバのインストールを完了する"
    u"には、再起動が必要な場合があります。",
};

// Every slot holds the same English text, so any language index gives the same string.
ZlkMessage MSG_SHELLEXECUTE_ERROR = {
    kShellExecuteErrorEn, kShellExecuteErrorEn, kShellExecuteErrorEn,
    kShellExecuteErrorEn, kShellExecuteErrorEn, kShellExecuteErrorEn,
};

ZlkMessage MSG_BAD_INF_TYPE = {
    kBadInfTypeEn,
    u"Type de fichier INF inconnu -- installation interrompue",
    kBadInfTypeEn,
    u"Unbekannter INF-Dateityp -- die Installation wird nicht fortgesetzt",
    u"Tipo de archivo INF desconocido. La instalación no continuará.",
    u"不明なINFファイル タイプです -- インストールを続行できません",
};

ZlkMessage MSG_OS_NOT_SUPPORTED = {
    kOsNotSupportedEn,
    u"Le système d'exploitation n'est pas pris en charge\r\n",
    kOsNotSupportedEn,
    u"Das Betriebssystem wird nicht unterstützt\r\n",
    u"El sistema operativo no es compatible.\r\n",
    u"このOSはサポートされていません。\r\n",
};

ZlkMessage MSG_NOT_ENOUGH_DISK_SPACE = {
    kNotEnoughDiskSpaceEn,
    u"Espace disque insuffisant pour l'installation du composant.\r\n",
    kNotEnoughDiskSpaceEn,
    u"Für die Installation dieser Komponente steht nicht genügend freier "
    u"Festplattenspeicherplatz zur Verfügung.\r\n",
    u"No dispone de suficiente espacio en el disco para instalar este componente.\r\n",
    u"このコンポーネントをインストールするために必要なディスク容量がありません。\r\n",
};

ZlkMessage MSG_MARKED_FOR_REMOVAL = {
    kMarkedForRemovalEn,
    u"Le composant sera supprimé au prochain démarrage.  L'installation ne peut pas "
    u"continuer.\r\n",
    kMarkedForRemovalEn,
    u"Die markierte Komponente wird beim nächsten Neustart des Systems entfernt.  Die "
    u"Installation kann nicht fortgesetzt werden.\r\n",
    u"El componente está marcado para eliminarlo la próxima vez que reinicie.  La instalación "
    u"no puede continuar.\r\n",
    u"このコンポーネントは次回のリブート時に削除されるようにマークされています。インストールを続"
    u"行できません。\r\n",
};

// Entries are in the order listed here, so an index into this table picks the message at that
// position. Each ZlkMessage is used here as a pointer to its first slot.
const char16_t* const* const ZLK_MESSAGES[ZLK_MESSAGE_COUNT] = {
    MSG_NO_SUPPORTED_DEVICES,     MSG_INSTALL_ERROR,         MSG_NO_DEVICES_FOUND,
    MSG_INSTALL_FAILED_ON_DEVICE, MSG_SHELLEXECUTE_ERROR,    MSG_BAD_INF_TYPE,
    MSG_OS_NOT_SUPPORTED,         MSG_NOT_ENOUGH_DISK_SPACE, MSG_MARKED_FOR_REMOVAL,
};

// Returns the slot for a two-letter code, matched without regard to case: "DE" gives 3 and "ja"
// gives 5. A null or unknown code gives 0, the English slot.
int GetLanguageIndex(const char16_t* code) {
    static const char16_t* const codes[] = {u"fr", u"it", u"de", u"es", u"ja"};
    if (!code)
        return 0;
    // The loop bound matches the five entries of codes, and i + 1 skips slot 0, which English
    // keeps.
    for (int i = 0; i < 5; ++i)
        if (CompareNoCase(code, codes[i]) == 0)
            return i + 1;
    return 0;
}

// Only Japanese is ever chosen over English here. For "ja" with a non-empty slot 5, that text is
// returned; any other code, including "fr", gets slot 0.
const char16_t* SelectLanguageText(const char16_t* const* message, const char16_t* code) {
    // A null message yields an empty string rather than a null pointer, so the result is never
    // null.
    if (!message)
        return u"";
    // The message[5][0] test sends an empty Japanese entry back to English.
    if (GetLanguageIndex(code) == 5 && message[5] && message[5][0])
        return message[5];
    return message[0];
}
