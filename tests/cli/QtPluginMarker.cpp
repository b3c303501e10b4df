// A Qt plugin that does nothing but say that it was loaded: one line on
// standard error from the moment the library is in the process, before Qt
// asks it for anything. Built once for each kind of plugin (the interface
// QT_PLUGIN_MARKER_IID) and laid out as a plugin folder that QT_PLUGIN_PATH
// or QT_QPA_PLATFORM_PLUGIN_PATH can name, claiming the keys that Qt and a
// desktop's profile ask for (QtPluginMarker.json), so that any run that
// loads a plugin from such a folder shows it in its output. Built without
// the sanitizers, as the other libraries that the tests put into a program.
#include <QObject>
#include <QtPlugin>

#include <cstdio>

namespace {

__attribute__((constructor)) void announce()
{
    std::fputs("Qt plugin marker loaded: " QT_PLUGIN_MARKER_KIND "\n", stderr);
}

} // namespace

class QtPluginMarker : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QT_PLUGIN_MARKER_IID FILE "QtPluginMarker.json")
};

#include "QtPluginMarker.moc"
