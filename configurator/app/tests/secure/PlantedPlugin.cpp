// A library a user plants where Qt might look for plugins: a plugin of the
// kind TARVO_PLANTED_IID names, under the key "tarvoplanted". Qt reads its
// description without loading it; once loaded, it notes the program it ran in
// to the file TARVO_PLANTED_MARKER names.
#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

class PlantedPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TARVO_PLANTED_IID FILE "planted.json")
};

namespace {

[[gnu::constructor]] void noteThatItRan()
{
    const char *marker = std::getenv("TARVO_PLANTED_MARKER");
    if (!marker)
        return;
    if (FILE *file = std::fopen(marker, "a")) {
        std::fprintf(file, "%s in %d\n", TARVO_PLANTED_IID, int(::getpid()));
        std::fclose(file);
    }
}

} // namespace

#include "PlantedPlugin.moc"
