/*
 * Turns an errno from opening the product's node into the text a user can act on. IsOpenRefused
 * picks the three errors worth explaining, and OpenRefusedText gives a translated text for each.
 */
#include "Morvel/Usb/OpenRefused.h"

#include <cerrno>

#include "Platform/Os/Translate.h"

bool IsOpenRefused(int error) {
    return error == EACCES || error == EPERM || error == EBUSY;
}

std::string OpenRefusedText(int error) {
    // EBUSY has its own text because another program holds the node, not a permission problem; the
    // permission text below serves EACCES and EPERM.
    if (error == EBUSY) {
        return os::Tr(
            "Messages",
            "The Q5 is connected, but another program holds its /dev/hidraw node (device or\n"
            "resource busy). Close the programs that may use the Q5, or unplug it and plug it\n"
            "in again, then try again.");
    }
    // Any error outside the three gets an empty string, so callers can test the text for
    // emptiness.
    if (!IsOpenRefused(error)) {
        return std::string();
    }
    return os::Tr(
        "Messages",
        "The Q5 is connected, but this user may not open it (permission denied on its\n"
        "/dev/hidraw node).\n"
        "\n"
        "The udev rule 70-q5updater.rules lets the user logged in at this computer open the\n"
        "Q5. The Q5 Updater package installs it as /usr/lib/udev/rules.d/70-q5updater.rules;\n"
        "after a build from the sources, install it from their packaging folder:\n"
        "  sudo cp packaging/70-q5updater.rules /etc/udev/rules.d/\n"
        "  sudo udevadm control --reload-rules\n"
        "Then unplug the Q5, plug it in again and try again. \"getfacl /dev/hidraw*\"\n"
        "shows whether the Q5's node now lists your user. For a remote (ssh) session, see\n"
        "\"Using the Q5 without root\" in the README.");
}
