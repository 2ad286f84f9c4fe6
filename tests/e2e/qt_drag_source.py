#!/usr/bin/python3
# The system Python: python3-pyqt5 installs PyQt5 there, not in any other Python on the PATH.
"""Test helper: a Qt 5 window titled "QTDRAGSRC" that starts a file drag of the paths on its command
line when pressed. Prints "READY" once shown and "END <action>" when a drag ends."""
import sys

from PyQt5.QtCore import QMimeData, Qt, QTimer, QUrl
from PyQt5.QtGui import QDrag
from PyQt5.QtWidgets import QApplication, QWidget


class Source(QWidget):
    def __init__(self, paths):
        super().__init__()
        self.paths = paths
        self.setWindowTitle("QTDRAGSRC")
        self.setGeometry(0, 400, 200, 200)  # below the GTK source

    def showEvent(self, event):
        super().showEvent(event)
        QTimer.singleShot(0, lambda: print("READY", flush=True))

    def mousePressEvent(self, event):
        if event.button() != Qt.LeftButton:
            return
        mime = QMimeData()
        mime.setUrls([QUrl.fromLocalFile(p) for p in self.paths])
        drag = QDrag(self)
        drag.setMimeData(mime)
        result = drag.exec_(Qt.CopyAction | Qt.MoveAction, Qt.CopyAction)
        print("END %d" % int(result), flush=True)


app = QApplication(sys.argv[:1])
source = Source(sys.argv[1:])
source.show()
sys.exit(app.exec_())
