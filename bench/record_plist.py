# The parts of a scan record the record benches write: its head (the disk's details,
# `source` its media name), one deleted-file entry, and its tail.


def head(source):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            '<plist version="1.0">\n<dict>\n\t<key>DiskInfo</key>\n\t<dict>\n'
            '\t\t<key>EndScanPoint</key>\n\t\t<string>1048576</string>\n'
            '\t\t<key>MediaName</key>\n\t\t<string>%s</string>\n'
            '\t\t<key>RecoveryType</key>\n\t\t<string>E_Scan_File</string>\n'
            '\t\t<key>ScanCurrentPost</key>\n\t\t<string>1048576</string>\n'
            '\t\t<key>ScanFileType</key>\n\t\t<array/>\n'
            '\t\t<key>StartScanPoint</key>\n\t\t<string>0</string>\n'
            '\t\t<key>VolumeKind</key>\n\t\t<string>msdos</string>\n'
            '\t\t<key>getGBSizeFormatString</key>\n\t\t<string>1048576</string>\n'
            '\t</dict>\n\t<key>ScanData</key>\n\t<array>\n') % source


TAIL = '\t</array>\n\t<key>Version</key>\n\t<string>300</string>\n</dict>\n</plist>\n'


def entry(name, path, time='2024-05-06 07:08:09'):
    return ('\t\t<dict><key>DeleteMark</key><string>1</string><key>FileName</key><string>%s</string>'
            '<key>FileRecord</key><string>5</string><key>FileSize</key><string>100</string>'
            '<key>Path</key><string>%s</string><key>PerRecoverSuccess</key><string>-1</string>'
            '<key>StartCluster</key><string>3</string><key>Type</key><string>DeletedFile</string>'
            '<key>WriteTime</key><string>%s</string></dict>\n') % (name, path, time)
