$ErrorActionPreference = 'Stop';
Add-Type -AssemblyName System.Windows.Forms;
$answer = [System.Windows.Forms.MessageBox]::Show(
    'Remove the Whisper helper, downloaded models and local recognition cache?',
    'Rozuvaz for Veroka', 'YesNo', 'Question');
if ($answer -ne 'Yes') {
    exit 0
};
function Stop-Removal([string]$reason) {
    [void][System.Windows.Forms.MessageBox]::Show($reason, 'Whisper removal', 'OK', 'None');
    exit 1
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
function Get-Attributes([System.IO.FileSystemInfo]$item) {
    try {
        [int]$item.Attributes
    } catch {
        -1
    }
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
    $installed = '__INSTALLED_FOLDER__';
    $place = New-Object System.IO.DirectoryInfo (Get-LongPath $root);
    $found = [int]$place.Attributes -ne -1;
    $linked = $found -and (Test-Link $place);
    if ($linked) {
        $targets = @();
        try {
            $targets = @($place.Target)
        } catch {
            $targets = @()
        };
        $real = '';
        if ($targets.Count -eq 1) {
            $real = [string]$targets[0]
        };
        $clean = ($real -ne '') -and [System.IO.Path]::IsPathRooted($real) -and
            (-not $real.EndsWith('\')) -and
            ([System.IO.Path]::GetFullPath($real) -eq $real);
        if (-not $clean) {
            Stop-Removal ('Nothing was removed, since the install folder ' + $root + ' is a link whose target the removal cannot follow safely.')
        };
        $folder = New-Object System.IO.DirectoryInfo (Get-LongPath $real);
        if ((Get-Attributes $folder) -eq -1) {
            Stop-Removal ('Nothing was removed, since the install folder ' + $real + ' cannot be reached: connect the disk that holds it and run this again.')
        };
        if ((Test-Link $folder) -or (-not $folder.Exists)) {
            Stop-Removal ('Nothing was removed, since the install folder ' + $root + ' is a link whose target the removal cannot follow safely.')
        }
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
            $under = $manifest.StartsWith($root + '\', [StringComparison]::OrdinalIgnoreCase) -or (($installed -ne '') -and $manifest.StartsWith($installed + '\', [StringComparison]::OrdinalIgnoreCase));
            if ($under -and
                (Test-Path -LiteralPath $manifest -PathType Leaf) -and
                ((Get-FileHash -LiteralPath $manifest -Algorithm SHA256).Hash -eq $written[$name])) {
                $hive.DeleteSubKeyTree($path)
            }
        }
    };
    if ($linked) {
        $others = @();
        foreach ($child in $folder.GetFileSystemInfos()) {
            if ((-not (Test-Link $child)) -and (($child.Name -eq 'bin-b5907-ipa-v1') -or ($child.Name -eq 'data') -or ($child.Name -like '.setup-*'))) {
                Remove-Ours $child
            } else {
                $others += $child.Name
            }
        };
        if ($others.Count -eq 0) {
            Remove-Entry $folder;
            Remove-Entry $place
        } else {
            [void][System.Windows.Forms.MessageBox]::Show('Left ' + $real + ' in place with what the Whisper helper did not put there: ' + ($others -join ', '), 'Whisper removal', 'OK', 'None')
        }
    } elseif ($found) {
        Remove-Ours $place
    };
    Remove-Item -LiteralPath $entry -Recurse -Force
} catch {
    [void][System.Windows.Forms.MessageBox]::Show('Close Chrome and retry. ' + $_.Exception.Message,
        'Whisper removal', 'OK', 'None');
    exit 1
}
