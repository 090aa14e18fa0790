$ErrorActionPreference = 'Stop';
Add-Type -AssemblyName System.Windows.Forms;
$answer = [System.Windows.Forms.MessageBox]::Show(
    'Remove the Whisper helper, downloaded models and local recognition cache?',
    'Rozuvaz for Veroka', 'YesNo', 'Question');
if ($answer -ne 'Yes') {
    exit 0
};
try {
    $root = Join-Path ([Environment]::GetFolderPath('LocalApplicationData')) 'Rozuvaz for Veroka\whisper-native';
    $hive = [Microsoft.Win32.RegistryKey]::OpenBaseKey('CurrentUser', 'Registry32');
    foreach ($name in @('com.local.veroka_whisper', 'com.local.veroka_pronunciation')) {
        $path = 'Software\Google\Chrome\NativeMessagingHosts\' + $name;
        $key = $hive.OpenSubKey($path, $false);
        if ($key -ne $null) {
            $manifest = [string]$key.GetValue('');
            $key.Close();
            if ($manifest.StartsWith($root + '\', [StringComparison]::OrdinalIgnoreCase)) {
                $hive.DeleteSubKeyTree($path)
            }
        }
    };
    if (Test-Path -LiteralPath $root) {
        Remove-Item -LiteralPath $root -Recurse -Force
    };
    Remove-Item -LiteralPath 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane.Whisper' -Recurse -Force
} catch {
    [void][System.Windows.Forms.MessageBox]::Show('Close Chrome and retry. ' + $_.Exception.Message,
        'Whisper removal', 'OK', 'None');
    exit 1
}
