$ErrorActionPreference = 'Stop';
Add-Type -AssemblyName System.Windows.Forms;
$answer = [System.Windows.Forms.MessageBox]::Show(
    'Remove the Whisper helper, downloaded models and local recognition cache?',
    'Rozuvaz for Veroka', 'YesNo', 'Question');
if ($answer -ne 'Yes') {
    exit 0
};
function Get-LongPath([string]$path) {
    if ($path.StartsWith('\\?\') -or $path.StartsWith('\\.\')) {
        $path
    } elseif ($path.StartsWith('\\')) {
        '\\?\UNC\' + $path.Substring(2)
    } else {
        '\\?\' + $path
    }
};
function Test-Link([System.IO.FileSystemInfo]$item) {
    ($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
};
function Remove-Name([System.IO.FileSystemInfo]$item) {
    if ($item -is [System.IO.DirectoryInfo]) {
        [System.IO.Directory]::Delete($item.FullName, $false)
    } else {
        [System.IO.File]::Delete($item.FullName)
    }
};
function Remove-Entry([System.IO.FileSystemInfo]$item) {
    try {
        Remove-Name $item
    } catch {
        $item.Refresh();
        if (([int]$item.Attributes -eq -1) -or (($item.Attributes -band [System.IO.FileAttributes]::ReadOnly) -eq 0)) {
            throw
        };
        $item.Attributes = $item.Attributes -bxor [System.IO.FileAttributes]::ReadOnly;
        Remove-Name $item
    }
};
function Remove-Ours([System.IO.FileSystemInfo]$item) {
    if (Test-Link $item) {
        Remove-Entry $item
    } elseif ($item -is [System.IO.DirectoryInfo]) {
        foreach ($child in $item.GetFileSystemInfos()) {
            Remove-Ours $child
        };
        Remove-Entry $item
    } else {
        Remove-Entry $item
    }
};
try {
    $entry = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane.Whisper';
    $root = [string](Get-ItemProperty -LiteralPath $entry -Name 'InstallLocation').InstallLocation;
    $designed = [System.IO.Path]::IsPathRooted($root) -and
        $root.EndsWith('\Rozuvaz for Veroka\whisper-native', [StringComparison]::OrdinalIgnoreCase) -and
        ([System.IO.Path]::GetFullPath($root) -eq $root);
    if (-not $designed) {
        throw ('The uninstall entry names no install folder of the Whisper helper: ' + $root)
    };
    $written = @{
        'com.local.veroka_whisper' = '__WHISPER_MANIFEST_SHA256__';
        'com.local.veroka_pronunciation' = '__PRONUNCIATION_MANIFEST_SHA256__'
    };
    $hive = [Microsoft.Win32.RegistryKey]::OpenBaseKey('CurrentUser', 'Registry32');
    foreach ($name in @('com.local.veroka_whisper', 'com.local.veroka_pronunciation')) {
        $path = 'Software\Google\Chrome\NativeMessagingHosts\' + $name;
        $key = $hive.OpenSubKey($path, $false);
        if ($key -ne $null) {
            $manifest = [string]$key.GetValue('');
            $key.Close();
            if ($manifest.StartsWith($root + '\', [StringComparison]::OrdinalIgnoreCase) -and
                (Test-Path -LiteralPath $manifest -PathType Leaf) -and
                ((Get-FileHash -LiteralPath $manifest -Algorithm SHA256).Hash -eq $written[$name])) {
                $hive.DeleteSubKeyTree($path)
            }
        }
    };
    $place = New-Object System.IO.DirectoryInfo (Get-LongPath $root);
    if ([int]$place.Attributes -ne -1) {
        Remove-Ours $place
    };
    Remove-Item -LiteralPath $entry -Recurse -Force
} catch {
    [void][System.Windows.Forms.MessageBox]::Show('Close Chrome and retry. ' + $_.Exception.Message,
        'Whisper removal', 'OK', 'None');
    exit 1
}
