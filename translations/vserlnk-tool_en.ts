<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>MonitorControls</name>
    <message>
        <source>時刻なし (&amp;No Times)</source>
        <translation>&amp;No Time Stamps</translation>
    </message>
    <message>
        <source>時刻 (時:分:秒.ミリ秒) (&amp;Time of Day)</source>
        <translation>&amp;Time of Day (h:m:s.ms)</translation>
    </message>
    <message>
        <source>前の行からの時間 (ミリ秒) (&amp;Since Previous Line)</source>
        <translation>Time &amp;Since the Previous Line (ms)</translation>
    </message>
    <message>
        <source>受信したバイトを 16 進でも表示 (&amp;Hex)</source>
        <translation>Received Bytes in &amp;Hex Too</translation>
    </message>
    <message>
        <source>セッションログを記録 (&amp;Log)...</source>
        <translation>Session &amp;Log...</translation>
    </message>
    <message>
        <source>セッションログ</source>
        <translation>Session Log</translation>
    </message>
    <message>
        <source>ログファイル (*.log)</source>
        <translation>Log files (*.log)</translation>
    </message>
    <message>
        <source>全てのファイル (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>セッションログを %1 に記録できません:
%2</source>
        <translation>The session log cannot be written to %1:
%2</translation>
    </message>
    <message>
        <source>ログ: %1</source>
        <translation>Log: %1</translation>
    </message>
    <message>
        <source>ログが止まりました: %1</source>
        <translation>Log stopped: %1</translation>
    </message>
    <message>
        <source>セッションログ %1 が止まりました:
%2
受信は続いています。</source>
        <translation>The session log %1 has stopped:
%2
Reception goes on.</translation>
    </message>
</context>
<context>
    <name>TfrmCom</name>
    <message>
        <source>無し</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value.</source>
        <translation>&apos;%1&apos; is not a valid integer value.</translation>
    </message>
    <message>
        <source>通信パラメータ</source>
        <translation>Line Parameters</translation>
    </message>
    <message>
        <source>RTS Control</source>
        <translation>RTS Control</translation>
    </message>
    <message>
        <source>接続ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>通信速度</source>
        <translation>Baud Rate</translation>
    </message>
    <message>
        <source>パリティ</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>ストップビット</source>
        <translation>Stop Bits</translation>
    </message>
    <message>
        <source>送信条件</source>
        <translation>Sending</translation>
    </message>
    <message>
        <source>ヘッダー</source>
        <translation>Header</translation>
    </message>
    <message>
        <source>デリミタ</source>
        <translation>Delimiter</translation>
    </message>
    <message>
        <source>受信条件</source>
        <translation>Receiving</translation>
    </message>
    <message>
        <source>タイムアウト</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>設定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>通信パラメータの設定</source>
        <translation>Port Settings</translation>
    </message>
</context>
<context>
    <name>TfrmDownload</name>
    <message>
        <source>無し</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Text Send</source>
        <translation>Text Send</translation>
    </message>
    <message>
        <source>Header</source>
        <translation>Header</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Delimit</source>
        <translation>Delimit</translation>
    </message>
    <message>
        <source>Monitor Clear</source>
        <translation>Monitor Clear</translation>
    </message>
    <message>
        <source>DispHex</source>
        <translation>DispHex</translation>
    </message>
    <message>
        <source>AckLno</source>
        <translation>AckLno</translation>
    </message>
    <message>
        <source>Hex File (*.Hex *.hex *.HEX)</source>
        <translation>Hex Files (*.Hex *.hex *.HEX)</translation>
    </message>
    <message>
        <source>All File (*)</source>
        <translation>All Files (*)</translation>
    </message>
    <message>
        <source>Firmwaer Update</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>The image is damaged or does not fit the flash:
</source>
        <translation>The image is damaged or does not fit the flash:
</translation>
    </message>
    <message>
        <source>

Send it anyway?</source>
        <translation>

Send it anyway?</translation>
    </message>
    <message>
        <source>Can&apos;t open ... </source>
        <translation>Can&apos;t open ... </translation>
    </message>
    <message>
        <source>Click the Start button to start Downloading.</source>
        <translation>Click the Start button to start Downloading.</translation>
    </message>
    <message>
        <source>Now Downloading ...</source>
        <translation>Now Downloading ...</translation>
    </message>
    <message>
        <source>ブートローダーが %1 秒以内にイメージを求めませんでした。受信機はブートローダーにいます（ファームウェアは消えているかもしれません）。Download でやり直して下さい。</source>
        <translation>The boot loader did not ask for the image within %1 s: the receiver is in its boot loader (its firmware may be erased). Download tries again.</translation>
    </message>
    <message>
        <source>Reset から %1 秒、ブートローダーの応答がありません。受信機はブートローダーにいるかもしれません（ファームウェアは消えているかもしれません）。Download でやり直して下さい。</source>
        <translation>No word from the boot loader within %1 s of Reset: the receiver may be in its boot loader (its firmware may be erased). Download tries again.</translation>
    </message>
    <message>
        <source>ブートローダーを待っています（Esc で中止）</source>
        <translation>Waiting for the boot loader (Escape ends the download)</translation>
    </message>
    <message>
        <source>ブートローダーがイメージを求めています: Download</source>
        <translation>The boot loader asks for the image: Download</translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>KeyNo.</source>
        <translation>KeyNo.</translation>
    </message>
    <message>
        <source>Tx Code</source>
        <translation>Tx Code</translation>
    </message>
    <message>
        <source>Delimit</source>
        <translation>Delimit</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>Comments</source>
        <translation>Comments</translation>
    </message>
    <message>
        <source>未接続</source>
        <translation>Not Connected</translation>
    </message>
    <message>
        <source>登録</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>読込</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>通信設定</source>
        <translation>Port Settings</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Log Clear</source>
        <translation>Log Clear</translation>
    </message>
    <message>
        <source>カンマ形式ファイル (*.Csv)</source>
        <translation>CSV Files (*.Csv)</translation>
    </message>
    <message>
        <source>テキストファイル (*.Txt)</source>
        <translation>Text Files (*.Txt)</translation>
    </message>
    <message>
        <source>全てのファイル (*.*)</source>
        <translation>All Files (*.*)</translation>
    </message>
    <message>
        <source>ファイル (&amp;File)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>新規作成 (&amp;New)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>開く (&amp;Open)</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>保存 (&amp;Save)</source>
        <translation>&amp;Save...</translation>
    </message>
    <message>
        <source>設定モード (Setup &amp;Mode)</source>
        <translation>Setup &amp;Mode</translation>
    </message>
    <message>
        <source>通信設定 (&amp;ComPort)</source>
        <translation>&amp;Port Settings...</translation>
    </message>
    <message>
        <source>ファームウェア更新 (&amp;Update)</source>
        <translation>Firmware &amp;Update...</translation>
    </message>
    <message>
        <source>終了 (&amp;Quit)</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>オプション (&amp;Option)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>リモコン設定 (&amp;RemSetup)</source>
        <translation>&amp;Remote Setup...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>接続中</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>接続</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source> が閉じられました。
通信設定をやり直して下さい。</source>
        <translation> was closed.
Please choose the port again.</translation>
    </message>
    <message>
        <source>The receiver is a V-SERLNK-%1; this tool updates the V-SERLNK-%2.
Update its firmware all the same?</source>
        <translation>The receiver is a V-SERLNK-%1; this tool updates the V-SERLNK-%2.
Update its firmware all the same?</translation>
    </message>
    <message>
        <source>File Error</source>
        <translation>File Error</translation>
    </message>
    <message>
        <source>Can&apos;t Open ! ... </source>
        <translation>Can&apos;t Open ! ... </translation>
    </message>
    <message>
        <source>Can&apos;t Save ! ... </source>
        <translation>Can&apos;t Save ! ... </translation>
    </message>
    <message>
        <source>Write TxCode</source>
        <translation>Write TxCode</translation>
    </message>
    <message>
        <source>Tx Code を登録します。</source>
        <translation>Writes the Tx codes.</translation>
    </message>
    <message>
        <source>登録完了！</source>
        <translation>Write complete!</translation>
    </message>
    <message>
        <source>登録失敗！</source>
        <translation>Write failed!</translation>
    </message>
    <message>
        <source>Read TxCode</source>
        <translation>Read TxCode</translation>
    </message>
    <message>
        <source>Tx Code を読込みます。</source>
        <translation>Reads the Tx codes.</translation>
    </message>
    <message>
        <source>読込完了！</source>
        <translation>Read complete!</translation>
    </message>
    <message>
        <source>読込失敗！</source>
        <translation>Read failed!</translation>
    </message>
    <message>
        <source>ヘルプ (&amp;Help)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>バージョン情報 (&amp;About)</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>vserlnk-tool %1 (%2)
V-SERLNK-%3 の設定ツール
MIT ライセンス

設定: %4
表: %5
ジャーナル: %6</source>
        <translation>vserlnk-tool %1 (%2)
Configuration tool for the V-SERLNK-%3
MIT License

Settings: %4
Tables: %5
Journal: %6</translation>
    </message>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>%1 は %2 bit/s を出せません（%3 bit/s になります）。%4 bit/s を選んで下さい。</source>
        <translation>%1 cannot run at %2 bit/s (it would run at %3 bit/s). Choose %4 bit/s.</translation>
    </message>
    <message>
        <source>%1: 別の受信機が応答しました（%2）。接続しません。</source>
        <translation>%1: another receiver answered there (%2); not connected.</translation>
    </message>
    <message>
        <source>ポートが無くなりました（ケーブルが抜かれた？）。キー %1 の書込み中でした。受信機のテーブルは途中まで書き込まれ、受信機は設定モードのままです。</source>
        <translation>The port vanished (cable pulled?) while key %1 was being written: the receiver&apos;s table is half written, and the receiver is still in setup mode.</translation>
    </message>
    <message>
        <source>ポートが無くなりました（ケーブルが抜かれた？）。キー %1 の読込み中でした。表は元のままです。受信機は設定モードのままです。</source>
        <translation>The port vanished (cable pulled?) while key %1 was being read: the table is as it was; the receiver is still in setup mode.</translation>
    </message>
    <message>
        <source>Tx Code を登録中です</source>
        <translation>The Tx Codes are being written</translation>
    </message>
    <message>
        <source>Tx Code を読込中です</source>
        <translation>The Tx Codes are being read</translation>
    </message>
    <message>
        <source>ポートを探しています</source>
        <translation>The port is being searched for</translation>
    </message>
    <message>
        <source>接続を切り替えています</source>
        <translation>The connection is being changed</translation>
    </message>
    <message>
        <source>通信設定中です</source>
        <translation>The port settings are being changed</translation>
    </message>
    <message>
        <source>送信中です</source>
        <translation>A line is being sent</translation>
    </message>
    <message>
        <source>設定モードを切り替えています</source>
        <translation>Setup mode is being switched</translation>
    </message>
    <message>
        <source>受信機の通信設定を変更中です</source>
        <translation>The receiver&apos;s line parameters are being changed</translation>
    </message>
    <message>
        <source>リモコン設定中です</source>
        <translation>The remote controls are being set up</translation>
    </message>
    <message>
        <source>ファームウェア更新中です</source>
        <translation>The firmware is being updated</translation>
    </message>
    <message>
        <source>受信機の再起動を待っています</source>
        <translation>The receiver is restarting</translation>
    </message>
    <message>
        <source>無くなったポートを閉じています</source>
        <translation>The vanished port is being closed</translation>
    </message>
    <message>
        <source>戻ったポートを開いています</source>
        <translation>The returned port is being opened</translation>
    </message>
    <message>
        <source>%1。終わるまでお待ち下さい。</source>
        <translation>%1: wait until that has ended.</translation>
    </message>
    <message>
        <source>アダプターが戻ったら接続し直す</source>
        <translation>Reconnect when the adapter returns</translation>
    </message>
    <message>
        <source> が応答しません。--port で起動している間、他のポートは探しません。</source>
        <translation> does not answer. Other ports are not searched while the tool runs with --port.</translation>
    </message>
    <message>
        <source>: アダプターが戻るのを待っています</source>
        <translation>: waiting for the adapter to return</translation>
    </message>
    <message>
        <source>モニター (&amp;Monitor)</source>
        <translation>&amp;Monitor</translation>
    </message>
</context>
<context>
    <name>TfrmMsg</name>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Click the Start button to start Downloading.</source>
        <translation>Click the Start button to start Downloading.</translation>
    </message>
</context>
<context>
    <name>TfrmPopupMenu</name>
    <message>
        <source>Delimiter Setting</source>
        <translation>Delimiter Setting</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>This Key</source>
        <translation>This Key</translation>
    </message>
    <message>
        <source>All Key</source>
        <translation>All Keys</translation>
    </message>
    <message>
        <source>Repeat Setting</source>
        <translation>Repeat Setting</translation>
    </message>
    <message>
        <source>Key Repeat</source>
        <translation>Key Repeat</translation>
    </message>
    <message>
        <source>Create New</source>
        <translation>Create New</translation>
    </message>
    <message>
        <source>Code is Serial number</source>
        <translation>Code is Serial number</translation>
    </message>
    <message>
        <source>Max of Keys : </source>
        <translation>Max of Keys : </translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>COM Port Setting</source>
        <translation>COM Port Setting</translation>
    </message>
    <message>
        <source>BaudRate</source>
        <translation>BaudRate</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>StopBits</source>
        <translation>StopBits</translation>
    </message>
    <message>
        <source>RTS Control</source>
        <translation>RTS Control</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>DevID Setting</source>
        <translation>DevID Setting</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Set</translation>
    </message>
</context>
<context>
    <name>TfrmSetup</name>
    <message>
        <source>RNo.</source>
        <translation>RNo.</translation>
    </message>
    <message>
        <source>Condition</source>
        <translation>Condition</translation>
    </message>
    <message>
        <source>Device ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>Rch</source>
        <translation>Rch</translation>
    </message>
    <message>
        <source>Comments</source>
        <translation>Comments</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Pairing</source>
        <translation>Pairing</translation>
    </message>
    <message>
        <source>RFch Change</source>
        <translation>RFch Change</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>Remocon Setup</source>
        <translation>Remote Setup</translation>
    </message>
    <message>
        <source>リモコンの設定(Pairing)をします。
任意のキーを押して下さい。</source>
        <translation>Pairing a remote.
Press any key on it.</translation>
    </message>
    <message>
        <source>リモコンの無線チャンネルを変更します。
任意のキーを押して下さい。</source>
        <translation>Changing the remote&apos;s radio channel.
Press any key on it.</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Rno:%1 DevID:%2 を休止にします。</source>
        <translation>Pause Rno:%1 DevID:%2.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Rno:%1 DevID:%2 を再開します。</source>
        <translation>Resume Rno:%1 DevID:%2.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Rno:%1 DevID:%2 を削除します。</source>
        <translation>Delete Rno:%1 DevID:%2.</translation>
    </message>
    <message>
        <source>File Error</source>
        <translation>File Error</translation>
    </message>
    <message>
        <source>Can&apos;t Open ! ... </source>
        <translation>Can&apos;t Open ! ... </translation>
    </message>
    <message>
        <source>Can&apos;t Save ! ... </source>
        <translation>Can&apos;t Save ! ... </translation>
    </message>
</context>
</TS>
