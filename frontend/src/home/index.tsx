// First screen: greets by name through the back end. The name is kept in
// local storage so that the next start greets again.
import { useEffect, useState } from 'react';
import { Button, Card, Input, Space, Typography } from 'antd';

import { App, bridge, env, uiLog } from '../runtime';
import { loadName, saveName } from './data';

export default function Home() {
  const [name, setName] = useState(loadName());
  const [answer, setAnswer] = useState('');
  const [error, setError] = useState('');

  const greet = async (who: string) => {
    try {
      const text = await App.Greet(who);
      setAnswer(text);
      setError('');
      saveName(who);
      uiLog.info('greet', { answer: text });
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    }
  };

  useEffect(() => {
    uiLog.info('ui started', { bridge: bridge().kind, version: env.APP_VERSION });
    const stored = loadName();
    if (stored) void greet(stored);
  }, []);

  return (
    <Card title={`${env.APP_NAME} ${env.APP_VERSION}`} style={{ maxWidth: 640 }}>
      <Space.Compact style={{ width: '100%' }}>
        <Input
          autoFocus
          id="greet-name"
          placeholder="Your name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onPressEnter={() => void greet(name)}
        />
        <Button type="primary" onClick={() => void greet(name)}>
          Greet
        </Button>
      </Space.Compact>
      <Typography.Paragraph id="greet-answer" style={{ marginTop: 16 }}>
        {answer}
      </Typography.Paragraph>
      {error && <Typography.Text type="danger">{error}</Typography.Text>}
    </Card>
  );
}
