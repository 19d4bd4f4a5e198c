#!/usr/bin/env python3
"""Runs harness.qml (beside this file, with ui.qml) in Qt's QML engine with
Shotcut's own controls (SHOTCUT_QML_MODULES, the installed Shotcut's QML
modules) and stand-ins for what Shotcut's C++ side gives a filter form: the
context properties filter, producer, metadata, application, parameters and
keyframes (set on the root context, as Shotcut sets them), and the one C++
type its controls use, Shotcut.Controls' EditContextMenu. The stand-ins are
written from Shotcut 22.12's own use of them (KeyframableFilter.qml,
KeyframesButton.qml, Preset.qml); names QML cannot declare (`in`, `OS`,
`raise`) are why they live here rather than in the harness.

  run_form.py SHOTCUT_QML_MODULES FOLDER

Exit status: the harness's (0 when every check holds).
"""
import os
import sys

from PyQt5.QtCore import QObject, QUrl, QVariant, pyqtProperty, pyqtSignal, pyqtSlot
from PyQt5.QtGui import QGuiApplication
from PyQt5.QtQml import QQmlApplicationEngine, qmlRegisterType


class Filter(QObject):
    """Shotcut's QmlFilter as far as a form uses it: plain values, and
    keyframes (position -> value) once a value is set at a position."""
    changed = pyqtSignal()
    inChanged = pyqtSignal()
    outChanged = pyqtSignal()
    animateInChanged = pyqtSignal()
    animateOutChanged = pyqtSignal()
    propertyChanged = pyqtSignal(str)

    def __init__(self):
        super().__init__()
        self.values = {}
        self.keys = {}
        self._block = False

    isNew = pyqtProperty(bool, lambda self: True, constant=True)
    animateIn = pyqtProperty(int, lambda self: 0, notify=animateInChanged)
    animateOut = pyqtProperty(int, lambda self: 0, notify=animateOutChanged)
    duration = pyqtProperty(int, lambda self: 100, constant=True)
    vars()["in"] = pyqtProperty(int, lambda self: 0, notify=inChanged)
    out = pyqtProperty(int, lambda self: 99, notify=outChanged)
    presets = pyqtProperty("QStringList", lambda self: [], constant=True)

    def _set_block(self, on):
        self._block = on

    blockSignals = pyqtProperty(bool, lambda self: self._block, _set_block)

    @pyqtSlot(str, QVariant)
    @pyqtSlot(str, QVariant, int)
    def set(self, name, value, position=-1):
        if position < 0:
            self.keys.pop(name, None)
            self.values[name] = value
        else:
            self.keys.setdefault(name, {})[position] = value

    @pyqtSlot(str, result=str)
    def get(self, name):
        return "" if name not in self.values else str(self.values[name])

    @pyqtSlot(str, result=float)
    @pyqtSlot(str, int, result=float)
    def getDouble(self, name, position=-1):
        keys = self.keys.get(name)
        if keys:
            return float(keys[min(keys, key=lambda p: abs(p - position))])
        return float(self.values.get(name, 0))

    @pyqtSlot(str, result=int)
    def keyframeCount(self, name):
        return len(self.keys.get(name, {}))

    @pyqtSlot()
    def loadPresets(self):
        pass

    @pyqtSlot(QVariant, result=int)
    @pyqtSlot(QVariant, str, result=int)
    def savePreset(self, names, preset=""):
        return 0

    @pyqtSlot(str)
    def resetProperty(self, name):
        self.values.pop(name, None)
        self.keys.pop(name, None)

    @pyqtSlot(str)
    def clearSimpleAnimation(self, name):
        pass

    # For the checks: a plain value, and the keyframe at a position (or null).
    @pyqtSlot(str, result=QVariant)
    def value(self, name):
        return self.values.get(name)

    @pyqtSlot(str, int, result=QVariant)
    def keyAt(self, name, position):
        return self.keys.get(name, {}).get(position)


class Producer(QObject):
    positionChanged = pyqtSignal()

    def __init__(self):
        super().__init__()
        self._position = 0

    def _set_position(self, p):
        if p != self._position:
            self._position = p
            self.positionChanged.emit()

    position = pyqtProperty(int, lambda self: self._position, _set_position, notify=positionChanged)
    vars()["in"] = pyqtProperty(int, lambda self: 0, constant=True)


class KeyframesMetadata(QObject):
    enabled = pyqtProperty(bool, lambda self: True, constant=True)


class Metadata(QObject):
    def __init__(self):
        super().__init__()
        self._keyframes = KeyframesMetadata()

    keyframes = pyqtProperty(QObject, lambda self: self._keyframes, constant=True)


class Application(QObject):
    dialogModality = pyqtProperty(int, lambda self: 2, constant=True)  # Qt.ApplicationModal
    OS = pyqtProperty(str, lambda self: "Linux", constant=True)

    @pyqtSlot(str)
    def showStatusMessage(self, text):
        pass


class Parameters(QObject):
    """The keyframes panel's parameter list (KeyframesModel)."""

    @pyqtSlot(result=bool)
    def simpleKeyframesInUse(self):
        return False

    @pyqtSlot()
    def reload(self):
        pass

    @pyqtSlot()
    def removeSimpleKeyframes(self):
        pass


class Keyframes(QObject):
    """The keyframes panel (its dock): counts how often it was shown."""

    def __init__(self):
        super().__init__()
        self._shown = 0

    shown = pyqtProperty(int, lambda self: self._shown)

    @pyqtSlot()
    def show(self):
        self._shown += 1

    @pyqtSlot(name="raise")
    def raise_(self):
        pass


class EditContextMenu(QObject):
    """Shotcut.Controls' text-field context menu, a C++ type in Shotcut."""
    undoTriggered = pyqtSignal()
    redoTriggered = pyqtSignal()
    cutTriggered = pyqtSignal()
    copyTriggered = pyqtSignal()
    pasteTriggered = pyqtSignal()
    deleteTriggered = pyqtSignal()
    clearTriggered = pyqtSignal()
    selectAllTriggered = pyqtSignal()

    def __init__(self, parent=None):
        super().__init__(parent)
        self._read_only = False

    def _set_read_only(self, on):
        self._read_only = on

    readOnly = pyqtProperty(bool, lambda self: self._read_only, _set_read_only)

    @pyqtSlot()
    def popup(self):
        pass


def main():
    modules, folder = sys.argv[1:3]
    app = QGuiApplication(sys.argv[:1])
    qmlRegisterType(EditContextMenu, "Shotcut.Controls", 1, 0, "EditContextMenu")
    engine = QQmlApplicationEngine()
    engine.addImportPath(modules)
    objects = {"filter": Filter(), "producer": Producer(), "metadata": Metadata(),
               "application": Application(), "parameters": Parameters(), "keyframes": Keyframes()}
    for name, obj in objects.items():
        engine.rootContext().setContextProperty(name, obj)
    engine.exit.connect(app.exit)
    engine.load(QUrl.fromLocalFile(os.path.join(folder, "harness.qml")))
    if not engine.rootObjects():
        print("FAILED: harness.qml does not load")
        return 1
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
